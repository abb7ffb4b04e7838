#!/usr/bin/env python3
"""A copy of a corpus with its text files in another encoding.

    encode_corpus.py SRC DST [--codec gb18030]

Every file that is valid UTF-8 is written decoded and encoded in the codec (the ASCII find
and replace texts stay as they were, the words around them change); any other file (binary
ones) is copied as it is. A stamp file records the source and codec; a folder whose stamp
matches is kept as it is.
"""

import argparse
import os
import shutil


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("src")
    parser.add_argument("dst")
    parser.add_argument("--codec", default="gb18030")
    args = parser.parse_args()
    stamp = f"{os.path.abspath(args.src)} {args.codec}\n"
    stamp_path = os.path.join(args.dst, "stamp")
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        return
    shutil.rmtree(args.dst, ignore_errors=True)
    site = os.path.join(args.dst, "site")
    converted = copied = 0
    for folder, _, names in os.walk(args.src):
        out_folder = os.path.join(site, os.path.relpath(folder, args.src))
        os.makedirs(out_folder, exist_ok=True)
        for name in names:
            data = open(os.path.join(folder, name), "rb").read()
            try:
                data = data.decode("utf-8").encode(args.codec)
                converted += 1
            except (UnicodeDecodeError, UnicodeEncodeError):
                copied += 1
            with open(os.path.join(out_folder, name), "wb") as out:
                out.write(data)
    with open(stamp_path, "w") as out:
        out.write(stamp)
    print(f"{converted} files in {args.codec}, {copied} copied as they were")


if __name__ == "__main__":
    main()
