"""Reference values for the civil-date tests, from python's datetime and zoneinfo.

  civil_reference.py days
      one line per month 0001-01 .. 9999-12: "year month ordinal-719163" of its 1st
  civil_reference.py zone NAME
      for every 15 minutes from a day before to two days after each 2024 change of
      the zone's offset:
      "I t offset year month day hour minute second weekday" for the instant t (s)
      "W year month day hour minute instant" for the naive wall time (fold 0)
"""
import sys
from datetime import date, datetime, timedelta, timezone
from zoneinfo import ZoneInfo


def days():
    out = []
    for y in range(1, 10000):
        for m in range(1, 13):
            out.append("%d %d %d" % (y, m, date(y, m, 1).toordinal() - 719163))
    print("\n".join(out))


def zone(name):
    tz = ZoneInfo(name)
    changes = []
    d = datetime(2024, 1, 1, 12)
    prev = d.replace(tzinfo=tz).utcoffset()
    while d.year == 2024:
        d += timedelta(days=1)
        off = d.replace(tzinfo=tz).utcoffset()
        if off != prev:
            changes.append(d.date())
        prev = off
    out = []
    for day in changes:
        first = datetime(day.year, day.month, day.day) - timedelta(days=2)
        wall = first
        while wall < first + timedelta(days=4):
            t = int(wall.replace(tzinfo=tz, fold=0).timestamp())
            out.append("W %d %d %d %d %d %d" % (wall.year, wall.month, wall.day, wall.hour, wall.minute, t))
            wall += timedelta(minutes=15)
        t0 = int(first.replace(tzinfo=timezone.utc).timestamp()) - 86400
        for t in range(t0, t0 + 6 * 86400, 900):
            local = datetime.fromtimestamp(t, tz)
            off = int(local.utcoffset().total_seconds())
            out.append("I %d %d %d %d %d %d %d %d %d" % (t, off, local.year, local.month, local.day, local.hour,
                                                       local.minute, local.second, local.isoweekday() % 7))
    print("\n".join(out))


if sys.argv[1] == "days":
    days()
else:
    zone(sys.argv[2])
