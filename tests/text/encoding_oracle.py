#!/usr/bin/env python3
"""Python's codecs as the oracle for matching and rewriting files in their own encodings.

Generates files in every encoding offered (words of each script with ASCII between, the
trail-byte traps, GB18030 four-byte characters, UTF-16 surrogate pairs, LF/CRLF/CR and mixed files,
with a BOM and without, a few invalid bytes) and random texts for all six actions. The
expected result is what Python gives: decode the file, apply the action on the decoded text,
encode back (invalid bytes, carried as surrogate escapes, come back as they were). The runner
(encoding_oracle_runner) applies the engine to the same cases and must agree on every one.

usage: encoding_oracle.py RUNNER [--cases N] [--seed S] [--keep FILE]
"""

import os
import random
import re
import subprocess
import sys
import tempfile

# name the engine knows -> Python codec
LEGACY = {
    "GB18030": "gb18030",
    "Big5": "big5",
    "Shift_JIS": "cp932",
    "EUC-JP": "euc_jp",
    "EUC-KR": "cp949",
    "windows-1250": "cp1250",
    "windows-1251": "cp1251",
    "windows-1252": "cp1252",
    "ISO-8859-1": "latin-1",
    "ISO-8859-2": "iso8859_2",
    "ISO-8859-15": "iso8859_15",
    "KOI8-R": "koi8_r",
}

BOMS = {
    "utf-8": b"\xef\xbb\xbf",
    "utf-16-le": b"\xff\xfe",
    "utf-16-be": b"\xfe\xff",
    "utf-32-le": b"\xff\xfe\x00\x00",
    "utf-32-be": b"\x00\x00\xfe\xff",
}

# Words each file is made of, by its codec; the traps are in them: Shift_JIS and Big5
# characters whose trail byte is 0x5C or 0x7C, GB18030 four-byte characters (whose bytes hold
# ASCII digits), EUC-JP's three-byte and half-width forms, UHC's ASCII-letter trail bytes.
WORDS = {
    "gb18030": ["中文", "编码", "替换", "文件", "测试", "汉字", "한국", "😀", "café", "Привет", "€"],
    "big5": ["中文", "許功蓋", "測試", "檔案", "編碼", "么吒四", "尚帆", "會枯"],
    "cp932": ["表示", "ソフト", "能力", "予定", "十申", "日本語", "テスト", "ｶﾀｶﾅ", "貼欺"],
    "euc_jp": ["日本語", "テスト", "表", "ｶﾀｶﾅ", "丂丄", "文字"],
    "cp949": ["한국어", "테스트", "파일", "똠방각하", "햏", "뷁"],
    "cp1250": ["Żółć", "český", "Łódź"],
    "cp1251": ["Привет", "мир", "Ёж"],
    "cp1252": ["café", "naïve", "€uro", "Œuvre"],
    "latin-1": ["café", "niño", "Ölfaß"],
    "iso8859_2": ["Żółć", "Řeka"],
    "iso8859_15": ["€uro", "café", "Œuf"],
    "koi8_r": ["Привет", "мир"],
}
UNICODE_WORDS = ["中文", "日本語", "한국어", "café", "Привет", "😀", "𝄞", "€", "表ソ"]
ASCII = ["a", "b", "ab", " ", "  ", "\\", "|", "/", "0", "6", "@", "x1", "<p>", "c"]
FOREIGN = ["中", "ソ", "한", "é", "П", "😀", "€", "Ł"]
ACTIONS = ["replace", "before", "after", "between", "delete", "find"]


def first_break(text):
    for i, c in enumerate(text):
        if c == "\n":
            return "\n"
        if c == "\r":
            return "\r\n" if text[i + 1 : i + 2] == "\n" else "\r"
    return "\n"


def with_breaks(text, style):
    return text.replace("\r\n", "\n").replace("\r", "\n").replace("\n", style)


def finder(pattern, any_break):
    """(start, end) of the first occurrence of `pattern` from a position on, or None. With
    any_break, each of its line breaks matches CRLF, CR or LF, taken whole (atomic)."""
    if any_break and re.search("[\r\n]", pattern):
        pieces = re.split("\r\n|\r|\n", pattern)
        rx = re.compile("(?>\r\n|\r|\n)".join(re.escape(p) for p in pieces))

        def find(text, start):
            m = rx.search(text, start)
            return (m.start(), m.end()) if m else None

        return find

    def find(text, start):
        i = text.find(pattern, start) if pattern else -1
        return (i, i + len(pattern)) if i >= 0 else None

    return find


def apply(action, text, find, insert, end, any_break):
    """The six actions on decoded text: (matched, new text)."""
    find_at = finder(find, any_break)
    if action == "between":
        # the first start text of the rest with the first end text of the rest, which must
        # begin after it; both kept, the insert text between, on after the end text.
        end_at = finder(end, any_break)
        out, rest, matched = [], 0, False
        while True:
            s = find_at(text, rest)
            if s is None:
                break
            e = end_at(text, rest)
            if e is None or e[0] <= s[0]:
                break
            matched = True
            out.append(text[rest : s[1]])
            out.append(insert)
            out.append(text[e[0] : e[1]])
            rest = e[1]
        out.append(text[rest:])
        return matched, "".join(out)
    out, pos, matched = [], 0, False
    while True:
        m = find_at(text, pos)
        if m is None:
            break
        matched = True
        s, e = m
        if action == "replace":
            out.append(text[pos:s] + insert)
        elif action == "delete":
            out.append(text[pos:s])
        elif action == "before":
            out.append(text[pos:s] + insert + text[s:e])
        elif action == "after":
            out.append(text[pos:e] + insert)
        else:  # find
            out.append(text[pos:e])
        pos = e
    out.append(text[pos:])
    return matched, "".join(out)


def encodable(text, codec):
    try:
        text.encode(codec)
        return True
    except UnicodeEncodeError:
        return False


def make_file(rng, codec, legacy):
    """(bytes, codec the engine should read them in, decoded text)."""
    words = UNICODE_WORDS if codec.startswith("utf") else WORDS[codec]
    style = rng.choice(["\n", "\r\n", "\r"])
    mixed = rng.random() < 0.3  # line breaks of every style in one file
    parts = []
    for _ in range(rng.randint(1, 14)):
        r = rng.random()
        if r < 0.45:
            parts.append(rng.choice(words))
        elif r < 0.85:
            parts.append(rng.choice(ASCII))
        else:
            parts.append(rng.choice(["\n", "\r\n", "\r"]) if mixed else style)
    text = "".join(parts)
    bom = b""
    if codec.startswith("utf") and (codec != "utf-8" or rng.random() < 0.5):
        bom = BOMS[codec]
    data = bom + text.encode(codec)
    # A few files carry a byte their codec cannot decode; it must come back as it was.
    if not codec.startswith("utf") and rng.random() < 0.15:
        # Bytes Python's codec cannot decode (its cp932 maps 0xFD-0xFF to private use).
        bad = {"cp1252": b"\x81", "cp932": b"\x81 "}.get(codec, b"\xff")
        cut = rng.randint(0, len(text))
        candidate = text[:cut].encode(codec) + bad + text[cut:].encode(codec)
        if rng.random() < 0.3 and codec in ("gb18030", "big5", "cp932", "cp949"):
            candidate = text.encode(codec) + b"\x81"  # a lone lead byte at the end
        try:
            back = candidate.decode(codec, "surrogateescape")
            if back.encode(codec, "surrogateescape") == candidate:
                data, text = candidate, back
        except UnicodeDecodeError:
            pass
    return data, bom, text


def detect(data, legacy_codec):
    for codec, bom in sorted(BOMS.items(), key=lambda kv: -len(kv[1])):
        if data.startswith(bom):
            return codec, len(bom)
    try:
        data.decode("utf-8")
        return "utf-8", 0
    except UnicodeDecodeError:
        return (legacy_codec or "utf-8"), 0


def random_text(rng, text, style, any_break):
    r = rng.random()
    if r < 0.45 and text:
        a = rng.randrange(len(text))
        piece = text[a : a + rng.randint(1, 6)]
        if any(0xDC80 <= ord(c) <= 0xDCFF for c in piece):
            piece = "".join(c for c in piece if not 0xDC80 <= ord(c) <= 0xDCFF)
        if any_break:
            # Typed or pasted in the window: line breaks as LF.
            piece = piece.replace("\r\n", "\n").replace("\r", "\n")
        return piece or "a"
    if r < 0.75:
        return rng.choice(ASCII + ["\n", "a\nb", "\r\n"])
    return rng.choice(FOREIGN + ["a" + rng.choice(FOREIGN)])


def write_field(out, value):
    out.write(b"%d\n" % len(value))
    out.write(value)


def main():
    args = sys.argv[1:]
    runner = args[0]
    cases = 6000
    seed = 20261213
    keep = None
    i = 1
    while i < len(args):
        if args[i] == "--cases":
            cases = int(args[i + 1])
        elif args[i] == "--seed":
            seed = int(args[i + 1])
        elif args[i] == "--keep":
            keep = args[i + 1]
        i += 2
    rng = random.Random(seed)
    codecs = list(WORDS) + list(BOMS)
    by_codec = {v: k for k, v in LEGACY.items()}
    counts = {"changed": 0, "unmatched": 0, "refused": 0}
    fd, path = tempfile.mkstemp(prefix="encoding-oracle-")
    with os.fdopen(fd, "wb") as out:
        for n in range(cases):
            codec = codecs[n % len(codecs)]
            # The legacy choice: the file's own codec, none, or (for UTF files) any.
            if codec in by_codec:
                legacy = by_codec[codec] if rng.random() < 0.85 else "none"
            else:
                legacy = rng.choice(["none"] + list(LEGACY))
            legacy_codec = LEGACY.get(legacy)
            data, bom, _ = make_file(rng, codec, legacy)
            read_as, bom_size = detect(data, legacy_codec)
            text = data[bom_size:].decode(read_as, "surrogateescape")
            any_break = rng.random() < 0.3
            action = rng.choice(ACTIONS)
            style = first_break(text)
            find = random_text(rng, text, style, any_break)
            inserts = ["", "/", "X", "\n", "新", "ソ", "é", "Ж", "😀", "a\nb"]
            if read_as == "big5":
                # Python's Big5 has the ETEN rows (kana, Cyrillic) that glibc's lacks: a
                # difference of tables, not of matching.
                inserts = [t for t in inserts if t not in ("ソ", "Ж")]
            insert = rng.choice(inserts)
            end = random_text(rng, text, style, any_break) if action == "between" else ""
            f, ins, e = find, insert, end
            if any_break and re.search("[\r\n]", find + insert + end):
                ins = with_breaks(insert, style)
            if action in ("delete", "find"):
                ins = ""
            if not encodable(f, read_as) or not encodable(e, read_as):
                status, expected = "unmatched", data
            else:
                matched, new_text = apply(action, text, f, ins, e, any_break)
                if not matched:
                    status, expected = "unmatched", data
                elif not encodable(ins, read_as):
                    status, expected = "refused", data
                else:
                    status = "changed"
                    expected = data[:bom_size] + new_text.encode(read_as, "surrogateescape")
            counts[status] += 1
            name = "%d %s legacy=%s %s%s" % (
                n, codec, legacy, action, " any-breaks" if any_break else "")
            for value in (name.encode(), legacy.encode(), b"1" if any_break else b"0",
                          action.encode(), find.encode(), insert.encode(), end.encode(), data,
                          status.encode(), expected):
                write_field(out, value)
    try:
        result = subprocess.run([runner, path])
    finally:
        if keep:
            os.replace(path, keep)
        else:
            os.unlink(path)
    print("%d cases: %s" % (cases, ", ".join("%d %s" % (v, k) for k, v in counts.items())))
    # The mix must exercise every outcome, or the oracle proves little.
    if min(counts.values()) < cases // 50:
        print("too few cases of some outcome: %s" % counts)
        return 1
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
