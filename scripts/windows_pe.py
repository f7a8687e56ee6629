#!/usr/bin/env python3
"""Reads back what a Windows program carries, for the checks of scripts/windows.sh.

  windows_pe.py version EXE            prints the version strings, NAME=value a line
  windows_pe.py icon EXE ICO           exit 0 when EXE's first icon group holds the
                                       images of ICO (same sizes, same bytes)
  windows_pe.py lnk FILE.lnk           prints the shortcut's target and working folder
  windows_pe.py manifest EXE           exit 0 when EXE's application manifest declares
                                       what a current Windows program does (per-monitor
                                       v2 DPI awareness with a fallback, Windows 10 and
                                       11, long paths, no elevation); prints what it found
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


class Pe:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(path + ": not a Windows program")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError(path + ": no PE header")
        sections = struct.unpack_from("<H", d, pe + 6)[0]
        optional_size = struct.unpack_from("<H", d, pe + 20)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", d, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva = struct.unpack_from("<I", d, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            at = table + 40 * i
            vsize, rva, raw_size, raw = struct.unpack_from("<IIII", d, at + 8)
            self.sections.append((rva, max(vsize, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address 0x%x is in no section" % rva)

    def resources(self):
        """{(type, name): bytes} of every resource, first language of each."""
        if not self.resource_rva:
            return {}
        base = self.offset(self.resource_rva)
        d = self.data
        found = {}

        def entries(at):
            named, ids = struct.unpack_from("<HH", d, at + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", d, at + 16 + 8 * i)
                yield name & 0x7FFFFFFF if not name & 0x80000000 else ("named", name & 0x7FFFFFFF), target

        for kind, t1 in entries(base):
            if not t1 & 0x80000000:
                continue
            for name, t2 in entries(base + (t1 & 0x7FFFFFFF)):
                if not t2 & 0x80000000:
                    continue
                for _, leaf in entries(base + (t2 & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", d, base + leaf)
                    found.setdefault((kind, name), d[self.offset(rva):self.offset(rva) + size])
                    break
        return found


def version_strings(blob):
    """The StringFileInfo values of a VS_VERSIONINFO resource."""
    values = {}

    def walk(at, end):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", blob, at)
            if length == 0:
                break
            key_end = at + 6
            while blob[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = blob[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            if kind == 1 and value_length and key not in ("StringFileInfo", "VarFileInfo") and len(key) != 8:
                text = blob[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
                values[key] = text
            elif key in ("VS_VERSION_INFO", "StringFileInfo") or len(key) == 8:
                child = value_at + (value_length if key == "VS_VERSION_INFO" else 0)
                walk((child + 3) & ~3, at + length)
            at = (at + length + 3) & ~3

    walk(0, len(blob))
    return values


def check_icon(exe, ico):
    res = Pe(exe).resources()
    groups = sorted((name, blob) for (kind, name), blob in res.items() if kind == RT_GROUP_ICON and isinstance(name, int))
    if not groups:
        print("%s: no icon" % exe)
        return 1
    group = groups[0][1]
    count = struct.unpack_from("<H", group, 4)[0]
    carried = {}
    for i in range(count):
        w, h, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        carried[(w or 256, h or 256)] = res.get((RT_ICON, icon_id), b"")
    with open(ico, "rb") as f:
        data = f.read()
    wanted = {}
    for i in range(struct.unpack_from("<H", data, 4)[0]):
        w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        wanted[(w or 256, h or 256)] = data[offset:offset + size]
    if carried != wanted:
        print("%s: its icon (%s) is not %s (%s)" % (exe, sorted(carried), ico, sorted(wanted)))
        return 1
    print("%s: icon of %d sizes, as in %s" % (exe, len(carried), ico))
    return 0


def manifest_settings(blob):
    """What an application manifest declares, by the settings' own names (namespaces dropped)."""
    found = {"supportedOS": []}
    for element in ElementTree.fromstring(blob).iter():
        name = element.tag.rsplit("}", 1)[-1]
        text = (element.text or "").strip()
        if name == "supportedOS":
            found["supportedOS"].append(element.get("Id", "").lower())
        elif name == "requestedExecutionLevel":
            found[name] = element.get("level", "")
        elif name in ("dpiAware", "dpiAwareness", "longPathAware", "activeCodePage"):
            found[name] = text
    return found


def check_manifest(exe):
    res = Pe(exe).resources()
    blob = res.get((RT_MANIFEST, 1))
    if blob is None:
        print("%s: no application manifest (RT_MANIFEST 1)" % exe)
        return 1
    try:
        found = manifest_settings(blob)
    except ElementTree.ParseError as error:
        print("%s: its manifest is not well-formed XML (%s)" % (exe, error))
        return 1
    print("%s: %s" % (exe, ", ".join("%s=%s" % item for item in sorted(found.items()))))
    awareness = [part.strip().lower() for part in found.get("dpiAwareness", "").split(",")]
    problems = []
    if not awareness or awareness[0] != "permonitorv2":
        problems.append("dpiAwareness doesn't start with PerMonitorV2")
    if len(awareness) < 2:
        problems.append("dpiAwareness has no fallback for Windows before 1703")
    if found.get("dpiAware", "").lower() not in ("true", "true/pm", "per monitor"):
        problems.append("no dpiAware for Windows 8.1 and early 10")
    if WINDOWS_10_AND_11 not in found["supportedOS"]:
        problems.append("no supportedOS for Windows 10 and 11")
    if found.get("longPathAware", "").lower() != "true":
        problems.append("not longPathAware")
    if found.get("requestedExecutionLevel") != "asInvoker":
        problems.append("asks for more than the player's own rights")
    for problem in problems:
        print("%s: %s" % (exe, problem))
    return 1 if problems else 0


# Where a file entry's extension block (its last two bytes give the block's place in
# the entry) keeps the long name in UTF-16, by the block's version: Windows' blocks
# carry the signature 0xBEEF0004; Wine's carry none and keep it 20 bytes in.
LONG_NAME_AT = {3: 0x12, 7: 0x1C, 8: 0x2A, 9: 0x2E}


def id_list_path(d, at, end):
    """The path a link's target ID list names: its volume item, then each file entry's
    long name (UTF-16, so a name outside the ANSI code page comes back whole); "" when
    an item isn't understood."""
    parts = []
    while at + 2 <= end:
        size = struct.unpack_from("<H", d, at)[0]
        if size == 0:
            break
        item = d[at:at + size]
        at += size
        kind = item[2] & 0x70
        if item[2] == 0x1F:  # a root folder (the computer)
            continue
        if kind == 0x20:  # a volume: "C:\"
            parts = [item[3:].split(b"\0", 1)[0].decode("latin-1").rstrip("\\")]
        elif kind == 0x30:  # a file or folder entry
            name = item[14:].split(b"\0", 1)[0].decode("latin-1")
            ext = struct.unpack_from("<H", item, size - 2)[0]
            if 14 <= ext < size - 4:
                version, signature = struct.unpack_from("<HI", item, ext + 2)
                start = ext + (LONG_NAME_AT.get(version, 0) if signature == 0xBEEF0004 else 20)
                stop = start
                while start > ext and stop + 1 < size and item[stop:stop + 2] != b"\0\0":
                    stop += 2
                if stop > start:
                    name = item[start:stop].decode("utf-16-le")
            parts.append(name)
        else:
            return ""
    return "\\".join(parts) if len(parts) > 1 else ""


def read_lnk(path):
    """Target and working folder of a shell link (MS-SHLLINK): the path its target ID
    list names (else the local base path of its LinkInfo), and its working-directory
    string."""
    with open(path, "rb") as f:
        d = f.read()
    flags = struct.unpack_from("<I", d, 20)[0]
    at = 76
    from_ids = ""
    if flags & 0x1:  # HasLinkTargetIDList
        size = struct.unpack_from("<H", d, at)[0]
        from_ids = id_list_path(d, at + 2, at + 2 + size)
        at += 2 + size
    target = ""
    if flags & 0x2:  # HasLinkInfo
        size, header, info_flags, _, base_offset = struct.unpack_from("<IIIII", d, at)
        if info_flags & 0x1:
            end = d.index(b"\0", at + base_offset)
            target = d[at + base_offset:end].decode("mbcs" if sys.platform == "win32" else "latin-1")
            if header >= 0x24:
                unicode_offset = struct.unpack_from("<I", d, at + 28)[0]
                if unicode_offset:
                    end = at + unicode_offset
                    while d[end:end + 2] != b"\0\0":
                        end += 2
                    target = d[at + unicode_offset:end].decode("utf-16-le")
        at += size
    # Wine writes LinkInfo's path in the ANSI code page only, where letters outside it are lost.
    target = from_ids or target
    unicode = bool(flags & 0x80)

    def string(at):
        count = struct.unpack_from("<H", d, at)[0]
        width = 2 if unicode else 1
        raw = d[at + 2:at + 2 + count * width]
        # Wine counts the string's terminating zero in its length; Windows doesn't.
        return raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0"), at + 2 + count * width

    texts = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            texts[name], at = string(at)
    return target, texts.get("workdir", "")


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "version":
        for (kind, _), blob in Pe(args[1]).resources().items():
            if kind == RT_VERSION:
                for key, value in sorted(version_strings(blob).items()):
                    print("%s=%s" % (key, value))
                return 0
        print("%s: no version information" % args[1])
        return 1
    if len(args) == 3 and args[0] == "icon":
        return check_icon(args[1], args[2])
    if len(args) == 2 and args[0] == "lnk":
        target, workdir = read_lnk(args[1])
        print("target=%s" % target)
        print("workdir=%s" % workdir)
        return 0
    if len(args) == 2 and args[0] == "manifest":
        return check_manifest(args[1])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
