"""Expected expansions of the fixture events, from python3-dateutil and zoneinfo.

  rrule_reference.py ZONE WINDOW_START_MS WINDOW_END_MS FILE...

For each file one line: its name and the starts (ms) of the occurrences in the
window, or its name and "SKIP" when DTSTART lies in a gap of the zone. DTSTART
and the RRULE become naive local wall times (a UTC value is converted to the
zone first; a TZID is read as the zone's wall time), expanded by
rrulestr(..., compatible=True), mapped to instants with zoneinfo fold 0. With
COUNT only the first COUNT instants count (compatible mode adds DTSTART on top).
"""
import re
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

from dateutil.rrule import rrulestr


def lines_of(path):
    text = open(path, encoding="utf-8").read().replace("\r\n", "\n").replace("\r", "\n")
    text = re.sub(r"\n[ \t]", "", text)
    out, inside = [], False
    for line in text.split("\n"):
        line = line.strip()
        if line.upper() == "BEGIN:VEVENT":
            inside = True
        elif line.upper() == "END:VEVENT":
            break
        elif inside and ":" in line:
            head, value = line.split(":", 1)
            name = head.split(";", 1)[0].upper()
            out.append((name, head, value.strip()))
    return out


def naive(value, tz):
    if len(value) == 8:
        return datetime.strptime(value, "%Y%m%d")
    if value.endswith("Z"):
        utc = datetime.strptime(value, "%Y%m%dT%H%M%SZ").replace(tzinfo=timezone.utc)
        return utc.astimezone(tz).replace(tzinfo=None)
    return datetime.strptime(value, "%Y%m%dT%H%M%S")


def instant(wall, tz):
    return int(wall.replace(tzinfo=tz, fold=0).timestamp() * 1000)


def expand(path, tz, start, end):
    props = lines_of(path)
    dtstart = next(naive(v, tz) for n, _, v in props if n == "DTSTART")
    back = datetime.fromtimestamp(instant(dtstart, tz) / 1000, tz).replace(tzinfo=None)
    if back != dtstart:
        return None
    rule = next(v for n, _, v in props if n == "RRULE")
    parts = []
    count = None
    for part in rule.split(";"):
        key, _, value = part.partition("=")
        if key.upper() == "UNTIL" and value.endswith("Z"):
            value = naive(value, tz).strftime("%Y%m%dT%H%M%S")
        if key.upper() == "COUNT":
            count = int(value)
        parts.append(key + "=" + value)
    text = "DTSTART:%s\nRRULE:%s" % (dtstart.strftime("%Y%m%dT%H%M%S"), ";".join(parts))
    walls = []
    horizon = datetime.fromtimestamp(end / 1000 + 2 * 86400, timezone.utc).replace(tzinfo=None)
    for wall in rrulestr(text, compatible=True):
        if wall > horizon or len(walls) > 20000:
            break
        walls.append(wall)
    walls.sort()
    if count is not None:
        walls = walls[:count]
    exdates = set()
    for n, head, v in props:
        if n == "EXDATE":
            for piece in v.split(","):
                exdates.add(instant(naive(piece.strip(), tz), tz))
    times = [instant(w, tz) for w in walls]
    return [t for t in times if start <= t < end and t not in exdates]


def main():
    tz = ZoneInfo(sys.argv[1])
    start, end = int(sys.argv[2]), int(sys.argv[3])
    for path in sys.argv[4:]:
        name = path.rsplit("/", 1)[-1]
        times = expand(path, tz, start, end)
        print(name, "SKIP" if times is None else " ".join(str(t) for t in times))


main()
