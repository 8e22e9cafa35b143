#!/usr/bin/env python3
"""Reading a PE32 image's exports, imports and resources, and setting the code
page of its resources.

windres has no way to put a code page into the resource data entries it
writes; the module's resources are Windows Latin 1 text, so the build stamps
1252 into them after linking:  pe.py stamp-codepage Targa.dll 1252"""
import struct
import sys


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        self.machine, sections = struct.unpack_from("<HH", data, pe + 4)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(16)]
        self.sections = []
        at = opt + optional_size
        for _ in range(sections):
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((va, max(vsize, rawsize), raw))
            at += 40

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError("address outside every section: %#x" % rva)

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def exports(self):
        rva, _ = self.directories[0]
        names, table = self.u32(rva + 24), self.u32(rva + 32)
        return sorted(self.string(self.u32(table + 4 * i)) for i in range(names))

    def imports(self):
        rva, _ = self.directories[1]
        found = {}
        while self.u32(rva + 12) != 0:
            dll = self.string(self.u32(rva + 12))
            thunk = self.u32(rva) or self.u32(rva + 16)
            names = []
            while self.u32(thunk) != 0:
                entry = self.u32(thunk)
                names.append("#%d" % (entry & 0xFFFF) if entry & 0x80000000 else self.string(entry + 2))
                thunk += 4
            found[dll.upper()] = names
            rva += 20
        return found

    def _resource_leaves(self):
        """(type, id, language, file offset of the data entry) of every resource."""
        base, _ = self.directories[2]

        def entries(at):
            named, numbered = self.u16(base + at + 12), self.u16(base + at + 14)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, self.offset(base + at + 16 + 8 * i))
                if key & 0x80000000:
                    length = self.u16(base + (key & 0x7FFFFFFF))
                    start = self.offset(base + (key & 0x7FFFFFFF) + 2)
                    key = self.data[start:start + 2 * length].decode("utf-16-le")
                yield key, target & 0x7FFFFFFF

        for type_name, types in entries(0):
            for ident, names in entries(types):
                for language, leaf in entries(names):
                    yield type_name, ident, language, self.offset(base + leaf)

    def resources(self):
        out = []
        for type_name, ident, language, leaf in self._resource_leaves():
            data_rva, size, codepage, _ = struct.unpack_from("<IIII", self.data, leaf)
            start = self.offset(data_rva)
            out.append((type_name, ident, language, codepage, self.data[start:start + size]))
        return out

    def stamp_codepage(self, codepage):
        """Sets the code page of every resource data entry; returns the count."""
        data = bytearray(self.data)
        leaves = [leaf for _, _, _, leaf in self._resource_leaves()]
        for leaf in leaves:
            struct.pack_into("<I", data, leaf + 8, codepage)
        self.data = bytes(data)
        return len(leaves)


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "stamp-codepage":
        print(__doc__, file=sys.stderr)
        return 2
    path, codepage = sys.argv[2], int(sys.argv[3])
    image = Image(open(path, "rb").read())
    if image.directories[2][0] == 0:
        print("%s has no resources" % path, file=sys.stderr)
        return 1
    image.stamp_codepage(codepage)
    with open(path, "r+b") as f:
        f.write(image.data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
