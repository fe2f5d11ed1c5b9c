#include "names/fileops.h"
#include <stdlib.h>
file_ops_data *create_file_ops_data(void) { return (file_ops_data *)calloc(1, sizeof(file_ops_data)); }
void destroy_file_ops_data(file_ops_data *fo) { free(fo); }
const char *get_absname(file_ops_data *, const char *) { return NULL; }
const struct stat *__tracer_stat(file_ops_data *, const char *) { return NULL; }
int samefile(file_ops_data *, const char *, const char *) { return 0; }
time_t get_seconds(void) { return time(NULL); }
void mark_not_found(file_ops_data *, const char *) {}
int is_not_found(file_ops_data *, const char *) { return 0; }
void prune_py_c_or_o(char *) {}
char **__split_string(const char *, char) { return NULL; }
char *__join_string(char **, char) { return NULL; }
void __remove_from_string_array(char **, int) {}
void __free_string_array(char **) {}
