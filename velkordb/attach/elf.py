"""The dynamic symbols an ELF file defines and imports, read from its
section table: enough to tell a Python 2 interpreter from a Python 3 one or
from a program that is no Python at all, without touching the process."""
import struct

SHT_DYNSYM = 11


class NotElf(Exception):
    pass


def dynamic_symbols(path):
    """(names defined, names imported) of the file's dynamic symbol table.
    Raises NotElf for a file that is not ELF, IOError for one that cannot be
    read."""
    f = open(path, 'rb')
    try:
        ident = f.read(16)
        if len(ident) < 16 or ident[:4] != '\x7fELF':
            raise NotElf(path)
        wide = ident[4] == '\x02'
        order = '<'
        if ident[5] == '\x02':
            order = '>'
        if wide:
            header = order + 'HHIQQQIHHHHHH'
        else:
            header = order + 'HHIIIIIHHHHHH'
        fields = struct.unpack(header, f.read(struct.calcsize(header)))
        shoff, shentsize, shnum = fields[5], fields[10], fields[11]
        if not shoff or not shnum:
            return {}, {}
        if wide:
            section = order + 'IIQQQQIIQQ'
        else:
            section = order + 'IIIIIIIIII'
        size = struct.calcsize(section)
        f.seek(shoff)
        table = f.read(shentsize * shnum)
        sections = []
        for i in range(shnum):
            sections.append(struct.unpack(section, table[i * shentsize:i * shentsize + size]))
        for entry in sections:
            if entry[1] != SHT_DYNSYM:
                continue
            strtab = sections[entry[6]]
            f.seek(strtab[4])
            names = f.read(strtab[5])
            f.seek(entry[4])
            return _symbols(f.read(entry[5]), names, wide, order)
        return {}, {}
    finally:
        f.close()


def _symbols(data, names, wide, order):
    if wide:
        symbol = order + 'IBBHQQ'
    else:
        symbol = order + 'IIIBBH'
    size = struct.calcsize(symbol)
    defined = {}
    imported = {}
    for offset in range(0, len(data) - size + 1, size):
        fields = struct.unpack(symbol, data[offset:offset + size])
        if wide:
            name_at, section_index = fields[0], fields[3]
        else:
            name_at, section_index = fields[0], fields[5]
        end = names.find('\0', name_at)
        name = names[name_at:end]
        if not name:
            continue
        if section_index == 0:
            imported[name] = 1
        else:
            defined[name] = 1
    return defined, imported
