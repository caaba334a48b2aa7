"""Reads the HTML table of a notification with html.parser and prints, per
body row, the period text and each cell's value text, bar width and colour.
lxml reads it a second time: header and cell texts must agree (exit 1 if not)."""
import html.parser
import json
import re
import sys

import lxml.html


class Table(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.headers, self.rows, self.cell, self.where = [], [], None, None
        self.spans = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "th":
            self.cell = ""
            self.where = "th"
        elif tag == "tr" and self.where == "body":
            self.rows.append([])
        elif tag == "tbody":
            self.where = "body"
        elif tag == "td":
            self.cell = ""
            self.spans = []
        elif tag == "span" and "background" in a.get("style", ""):
            style = a["style"]
            self.spans.append((re.search(r"background:(#[0-9a-f]{6})", style).group(1),
                               int(re.search(r"width:(\d+)px", style).group(1))))

    def handle_endtag(self, tag):
        if tag == "th":
            self.headers.append(self.cell)
            self.cell = None
        elif tag == "td":
            self.rows[-1].append({"text": self.cell, "bars": self.spans})
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


text = open(sys.argv[1], encoding="utf-8").read()
t = Table()
t.feed(text)
t.close()
tree = lxml.html.fragment_fromstring(text, create_parent="div")
headers = [th.text_content() for th in tree.iter("th")]
rows = [[td.text_content() for td in tr.iter("td")] for tbody in tree.iter("tbody") for tr in tbody.iter("tr")]
if headers != t.headers or rows != [[c["text"] for c in r] for r in t.rows]:
    print(json.dumps({"lxml": {"headers": headers, "rows": rows}, "html.parser": {"headers": t.headers, "rows": t.rows}}))
    sys.exit(1)
print(json.dumps({"headers": t.headers, "rows": t.rows}))
