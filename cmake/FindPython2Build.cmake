# Finds the Python 2 interpreter to build against and asks it for the facts
# the module depends on: version, debug build, Stackless, pointer size,
# include directory and where its library lies. Included before project(),
# so that the pointer size can choose the compiler's target.
#
# Order: -DPYTHON2=..., then a python2.7 / python2 on PATH that really runs
# (pyenv shims may exist without working), then pyenv's versions folder.

function(_tvelkor_probe candidate out_ok)
  execute_process(
    COMMAND "${candidate}" -c "import sys; sys.stdout.write('%d' % sys.version_info[0])"
    RESULT_VARIABLE rc OUTPUT_VARIABLE major ERROR_QUIET)
  if(rc EQUAL 0 AND major STREQUAL "2")
    set(${out_ok} TRUE PARENT_SCOPE)
  else()
    set(${out_ok} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(PYTHON2 "" CACHE FILEPATH "Python 2 interpreter to build the module for")
set(_py "")
if(PYTHON2)
  _tvelkor_probe("${PYTHON2}" _ok)
  if(NOT _ok)
    message(FATAL_ERROR "PYTHON2=${PYTHON2} does not run as a Python 2 interpreter")
  endif()
  set(_py "${PYTHON2}")
endif()

if(NOT _py)
  foreach(_name python2.7 python2)
    find_program(_cand_${_name} NAMES ${_name} NO_CACHE)
    if(_cand_${_name})
      _tvelkor_probe("${_cand_${_name}}" _ok)
      if(_ok)
        set(_py "${_cand_${_name}}")
        break()
      endif()
    endif()
  endforeach()
endif()

if(NOT _py)
  set(_roots "")
  execute_process(COMMAND pyenv root RESULT_VARIABLE rc OUTPUT_VARIABLE _r
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND _r)
    list(APPEND _roots "${_r}")
  endif()
  if(DEFINED ENV{PYENV_ROOT})
    list(APPEND _roots "$ENV{PYENV_ROOT}")
  endif()
  list(APPEND _roots "$ENV{HOME}/.pyenv")
  foreach(_root ${_roots})
    file(GLOB _cands "${_root}/versions/2.7*/bin/python2.7")
    list(SORT _cands)
    list(REVERSE _cands)
    foreach(_c ${_cands})
      _tvelkor_probe("${_c}" _ok)
      if(_ok)
        set(_py "${_c}")
        break()
      endif()
    endforeach()
    if(_py)
      break()
    endif()
  endforeach()
endif()

if(NOT _py)
  message(FATAL_ERROR "No Python 2 interpreter found: set -DPYTHON2=/path/to/python")
endif()

# The probe script must run on 2.4 too: no 'with', no str.format.
set(_probe "import sys, struct
from distutils import sysconfig
try:
    import stackless
    sl = 1
except ImportError:
    sl = 0
dbg = int(hasattr(sys, 'gettotalrefcount'))
def var(name):
    return str(sysconfig.get_config_var(name) or '')
sys.stdout.write(';'.join([str(sys.version_info[0]), str(sys.version_info[1]), str(dbg), str(sl),
                           str(struct.calcsize('P')), sysconfig.get_python_inc(), sys.prefix,
                           var('LIBDIR'), var('LDLIBRARY'), var('LIBPL'), var('LIBRARY')]))
")
# A debug interpreter's "[N refs]" on stderr is no failure.
execute_process(COMMAND "${_py}" -c "${_probe}" RESULT_VARIABLE rc OUTPUT_VARIABLE _facts
                ERROR_VARIABLE _err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Could not query ${_py} for its build facts: ${_err}")
endif()
set(_i 0)
foreach(_var MAJOR MINOR DEBUG STACKLESS POINTER_SIZE INCLUDE_DIR PREFIX LIBDIR LDLIBRARY LIBPL LIBRARY)
  list(GET _facts ${_i} PY2_${_var})
  math(EXPR _i "${_i} + 1")
endforeach()

set(PY2_EXECUTABLE "${_py}")
set(TVELKOR_MODULE_NAME "tvelkor${PY2_MAJOR}${PY2_MINOR}")
if(PY2_DEBUG)
  string(APPEND TVELKOR_MODULE_NAME "pydebug")
endif()
if(PY2_STACKLESS)
  string(APPEND TVELKOR_MODULE_NAME "stackless")
endif()
message(STATUS "Python 2: ${PY2_EXECUTABLE} (${PY2_MAJOR}.${PY2_MINOR}, debug=${PY2_DEBUG}, stackless=${PY2_STACKLESS}, ${PY2_POINTER_SIZE}-byte pointers)")
message(STATUS "Module name: ${TVELKOR_MODULE_NAME}")
