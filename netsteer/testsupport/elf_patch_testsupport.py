#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""Hand-made variants of a program, each one that no linker makes but that the loader still
runs, for setuid_guard_test.sh: the variant's program headers, dynamic section or names are
patched so that a reader which does not read the file as the loader does would see a clean
program where the loader loads something else.

usage: elf_patch_testsupport.py VARIANT IN OUT

  dynamic-offset   PT_DYNAMIC (and the .dynamic section header) point at a copy of the
                   dynamic section without DT_RUNPATH, appended to the file; its address
                   still holds the real one, which the loader reads
  section-offset   only the .dynamic section header points at that copy
  dynamic-cut      PT_DYNAMIC's size (and the section's) ends just before DT_RUNPATH; the
                   loader reads on to DT_NULL
  two-dynamic      a second PT_DYNAMIC, a copy of the first, in place of a PT_NOTE
  two-strtab       DT_DEBUG turned into a second DT_STRTAB
  needed-newline   the first DT_NEEDED name overwritten with "x\\n/y"
  interp-newline   a line break in place of the second byte of the program loader's path
  class            the other ELF class in the identification bytes
  byte-order       the other byte order in the identification bytes
  machine          another machine (x86-64, or AArch64 where the program is for x86-64)
"""
import struct
import sys

PT_DYNAMIC, PT_INTERP, PT_NOTE = 2, 3, 4
SHT_DYNAMIC = 6
DT_NULL, DT_NEEDED, DT_STRTAB, DT_DEBUG, DT_RUNPATH = 0, 1, 5, 21, 29
EM_X86_64, EM_AARCH64 = 62, 183


class Elf:
    def __init__(self, data):
        self.data = bytearray(data)
        self.wide = data[4] == 2
        self.order = "<" if data[5] == 1 else ">"
        word = "Q" if self.wide else "I"
        self.addr = word
        if self.wide:  # p_type p_flags p_offset p_vaddr p_paddr p_filesz p_memsz p_align
            self.phdr = self.order + "IIQQQQQQ"
            self.fields = {"type": 0, "offset": 2, "vaddr": 3, "filesz": 5, "memsz": 6}
        else:  # p_type p_offset p_vaddr p_paddr p_filesz p_memsz p_flags p_align
            self.phdr = self.order + "IIIIIIII"
            self.fields = {"type": 0, "offset": 1, "vaddr": 2, "filesz": 4, "memsz": 5}
        # sh_name sh_type sh_flags sh_addr sh_offset sh_size ...
        self.shdr = self.order + "II" + word * 4
        self.dyn = self.order + ("qQ" if self.wide else "iI")
        header = self.order + ("16sHHIQQQIHHHHHH" if self.wide else "16sHHIIIIIHHHHHH")
        h = struct.unpack_from(header, self.data)
        self.phoff, self.shoff = h[5], h[6]
        self.phentsize, self.phnum = h[9], h[10]
        self.shentsize, self.shnum = h[11], h[12]

    def headers(self):
        for i in range(self.phnum):
            at = self.phoff + i * self.phentsize
            yield at, list(struct.unpack_from(self.phdr, self.data, at))

    def header(self, kind):
        return next((at, h) for at, h in self.headers() if h[0] == kind)

    def set_header(self, at, values):
        struct.pack_into(self.phdr, self.data, at, *values)

    def dynamic_section(self):
        for i in range(self.shnum):
            at = self.shoff + i * self.shentsize
            values = list(struct.unpack_from(self.shdr, self.data, at))
            if values[1] == SHT_DYNAMIC:
                return at, values
        return None, None

    def entries(self):
        _, h = self.header(PT_DYNAMIC)
        size = struct.calcsize(self.dyn)
        at = h[self.fields["offset"]]
        while True:
            tag, value = struct.unpack_from(self.dyn, self.data, at)
            yield at, tag, value
            if tag == DT_NULL:
                return
            at += size

    def file_offset(self, address):
        for _, h in self.headers():
            if h[0] == 1 and h[self.fields["vaddr"]] <= address < h[self.fields["vaddr"]] + h[self.fields["filesz"]]:
                return address - h[self.fields["vaddr"]] + h[self.fields["offset"]]
        raise SystemExit("address %#x lies in no loaded segment" % address)

    def append_clean_copy(self):
        """Appends the dynamic section without DT_RUNPATH, as long as the first; returns its offset."""
        kept = [struct.pack(self.dyn, tag, value) for _, tag, value in self.entries() if tag != DT_RUNPATH]
        copy = b"".join(kept).ljust(self.header(PT_DYNAMIC)[1][self.fields["filesz"]], b"\0")
        self.data.extend(b"\0" * (-len(self.data) % 8))
        at = len(self.data)
        self.data.extend(copy)
        return at


def patch(variant, elf):
    f = elf.fields
    if variant in ("dynamic-offset", "section-offset"):
        copy = elf.append_clean_copy()
        if variant == "dynamic-offset":
            at, h = elf.header(PT_DYNAMIC)
            h[f["offset"]] = copy
            elf.set_header(at, h)
        at, s = elf.dynamic_section()
        s[4] = copy
        struct.pack_into(elf.shdr, elf.data, at, *s)
    elif variant == "dynamic-cut":
        start = elf.header(PT_DYNAMIC)[1][f["offset"]]
        cut = next(at for at, tag, _ in elf.entries() if tag == DT_RUNPATH) - start
        at, h = elf.header(PT_DYNAMIC)
        h[f["filesz"]] = h[f["memsz"]] = cut
        elf.set_header(at, h)
        at, s = elf.dynamic_section()
        s[5] = cut
        struct.pack_into(elf.shdr, elf.data, at, *s)
    elif variant == "two-dynamic":
        _, dynamic = elf.header(PT_DYNAMIC)
        at, _ = elf.header(PT_NOTE)
        elf.set_header(at, dynamic)
    elif variant == "two-strtab":
        strtab = next(value for _, tag, value in elf.entries() if tag == DT_STRTAB)
        at = next(at for at, tag, _ in elf.entries() if tag == DT_DEBUG)
        struct.pack_into(elf.dyn, elf.data, at, DT_STRTAB, strtab + 1)
    elif variant == "needed-newline":
        strtab = next(value for _, tag, value in elf.entries() if tag == DT_STRTAB)
        name = next(value for _, tag, value in elf.entries() if tag == DT_NEEDED)
        at = elf.file_offset(strtab) + name
        elf.data[at:at + 5] = b"x\n/y\0"
    elif variant == "interp-newline":
        elf.data[elf.header(PT_INTERP)[1][f["offset"]] + 1] = ord("\n")
    elif variant == "class":
        elf.data[4] = 3 - elf.data[4]
    elif variant == "byte-order":
        elf.data[5] = 3 - elf.data[5]
    elif variant == "machine":
        machine = struct.unpack_from(elf.order + "H", elf.data, 18)[0]
        struct.pack_into(elf.order + "H", elf.data, 18, EM_AARCH64 if machine == EM_X86_64 else EM_X86_64)
    else:
        raise SystemExit("unknown variant " + variant)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    variant, source, target = sys.argv[1:]
    with open(source, "rb") as f:
        elf = Elf(f.read())
    patch(variant, elf)
    with open(target, "wb") as f:
        f.write(elf.data)


if __name__ == "__main__":
    main()
