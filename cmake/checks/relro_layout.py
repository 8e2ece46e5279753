#!/usr/bin/env python3
"""Every ELF executable and shared library in the folder given keeps its read-only-after-
relocation range (PT_GNU_RELRO) inside its loaded segments (PT_LOAD). The loader makes that
range read-only with one mprotect from its first page; a page outside every loaded segment is
unmapped, and the program then never starts ("cannot apply additional memory protection after
relocation"). A linker can lay a binary out so only at some sizes: every binary is checked."""
import os
import struct
import sys

PT_LOAD, PT_GNU_RELRO, PAGE = 1, 0x6474E552, 4096


def bad_pages(path):
    """The pages of the range that no loaded segment maps; None when not a 64-bit ELF file."""
    with open(path, "rb") as f:
        head = f.read(64)
        if len(head) < 64 or head[:4] != b"\x7fELF" or head[4] != 2 or head[5] != 1:
            return None
        phoff, = struct.unpack_from("<Q", head, 32)
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    loads, relro = [], None
    for i in range(phnum):
        p_type, _, _, vaddr, _, _, memsz = struct.unpack_from("<IIQQQQQ", table, i * phentsize)
        if p_type == PT_LOAD:
            loads.append((vaddr - vaddr % PAGE, vaddr + memsz))
        elif p_type == PT_GNU_RELRO:
            relro = (vaddr - vaddr % PAGE, vaddr + memsz)
    if relro is None:
        return []
    return [page for page in range(relro[0], relro[1], PAGE)
            if not any(lo <= page < hi for lo, hi in loads)]


def main(folder):
    checked, bad = 0, 0
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        pages = bad_pages(path)
        if pages is None:
            continue
        checked += 1
        if pages:
            bad += 1
            print(f"{path}: page {pages[0]:#x} of its read-only-after-relocation range is in no loaded segment")
    print(f"relro layout: {checked} binaries checked, {bad} bad")
    return 0 if checked and not bad else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
