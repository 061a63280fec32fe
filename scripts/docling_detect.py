#!/usr/bin/env python3
"""Finds figures and their captions in a PDF with the docling package.

Usage: docling_detect.py PDF

Prints one JSON object on standard output:
  {"pages": [{"page": 1, "figures": [{"bbox": {"left", "top", "width", "height"}, "caption": "..."}]}]}
with boxes as fractions 0-1 of the page, origin at the top left. On failure it
exits with status 1 and prints {"error": "..."} on standard error.

The conversion below follows docling's documented document model; it has not
been run against a docling installation here.
"""
import json
import sys


def fail(message):
    sys.stderr.write(json.dumps({"error": message}))
    sys.exit(1)


def main(argv):
    if len(argv) != 2:
        fail("usage: docling_detect.py PDF")
    pdf = argv[1]
    try:
        from docling.document_converter import DocumentConverter
    except ImportError:
        fail("the Python package 'docling' is not installed for " + sys.executable + " (pip install docling)")

    try:
        doc = DocumentConverter().convert(pdf).document
    except Exception as exc:  # the converter's own failure, reported as text
        fail("docling could not convert " + pdf + ": " + str(exc))

    pages = {}
    for picture in getattr(doc, "pictures", []):
        caption = ""
        try:
            caption = picture.caption_text(doc) or ""
        except Exception:
            caption = ""
        for prov in getattr(picture, "prov", []):
            page_no = int(prov.page_no)
            size = doc.pages[page_no].size
            box = prov.bbox.to_top_left_origin(page_height=size.height)
            left, top = box.l / size.width, box.t / size.height
            width, height = (box.r - box.l) / size.width, (box.b - box.t) / size.height
            pages.setdefault(page_no, []).append({
                "bbox": {"left": left, "top": top, "width": width, "height": height},
                "caption": caption,
            })
    result = {"pages": [{"page": p, "figures": pages[p]} for p in sorted(pages)]}
    sys.stdout.write(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
