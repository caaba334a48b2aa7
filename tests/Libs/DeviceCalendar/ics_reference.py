"""python3-icalendar on both sides of the event files.

  ics_reference.py read FILE...
      reads each file (written by DeviceCalendarIcs_Write) and prints one line:
      name, UID, DTSTART, DTEND, DTSTAMP (ms), SUMMARY, the longest line in
      octets, then NAME=value for each X- property other than X-OVEX-HEAT and
      X-OVEX-SOURCE, plus HEAT=value and SOURCE=value; texts as hex.
  ics_reference.py make DIR
      writes event files made with icalendar into DIR and prints one line per
      file: name, UID, start, end (ms), all-day, SUMMARY (hex), RECURRENCE-ID
      (ms or -), the EXDATEs (ms, comma-separated, or -).
"""
import os
import sys
from datetime import date, datetime, timedelta, timezone
from zoneinfo import ZoneInfo

import icalendar
import pytz


def hx(text):
    return text.encode("utf-8").hex() or "-"


def ms(value, zone="Europe/Stockholm"):
    if isinstance(value, datetime):
        if value.tzinfo is None:
            value = value.replace(tzinfo=ZoneInfo(zone), fold=0)
        elif hasattr(value.tzinfo, "zone"):
            value = value.replace(tzinfo=ZoneInfo(value.tzinfo.zone), fold=0)
        return int(value.timestamp() * 1000)
    midnight = datetime(value.year, value.month, value.day, tzinfo=ZoneInfo(zone))
    return int(midnight.timestamp() * 1000)


def read(paths):
    for path in paths:
        raw = open(path, "rb").read()
        longest = max(len(line) for line in raw.split(b"\r\n"))
        cal = icalendar.Calendar.from_ical(raw)
        ev = next(c for c in cal.walk() if c.name == "VEVENT")
        fields = [os.path.basename(path), hx(str(ev["UID"])), str(ms(ev.decoded("DTSTART"))),
                  str(ms(ev.decoded("DTEND"))), str(ms(ev.decoded("DTSTAMP"))),
                  hx(str(ev["SUMMARY"])) if "SUMMARY" in ev else "-", str(longest)]
        for name, value in ev.property_items(recursive=False):
            if name.startswith("X-"):
                fields.append("%s=%s" % (name, hx(str(value))))
        print(" ".join(fields))


def make(folder):
    sthlm = pytz.timezone("Europe/Stockholm")
    events = []

    e = icalendar.Event()
    e.add("uid", "simple-utc@example.com")
    e.add("dtstart", datetime(2024, 5, 6, 7, 8, 9, tzinfo=pytz.utc))
    e.add("dtend", datetime(2024, 5, 6, 9, 0, 0, tzinfo=pytz.utc))
    e.add("summary", "Board meeting, room 3; bring notes\\ and \"ideas\"")
    events.append(("simple-utc", e))

    e = icalendar.Event()
    e.add("uid", "zoned-weekly")
    e.add("dtstart", sthlm.localize(datetime(2024, 3, 4, 18, 30)))
    e.add("duration", timedelta(hours=1, minutes=45))
    e.add("rrule", {"freq": "weekly", "byday": ["mo", "th"], "until": datetime(2024, 12, 1, tzinfo=pytz.utc)})
    e.add("exdate", [sthlm.localize(datetime(2024, 3, 7, 18, 30)), sthlm.localize(datetime(2024, 3, 11, 18, 30))])
    e.add("summary", ("Choir — practice in the hall with a long title that is folded by the library " * 2).strip())
    alarm = icalendar.Alarm()
    alarm.add("action", "DISPLAY")
    alarm.add("trigger", timedelta(minutes=-15))
    alarm.add("description", "Reminder")
    e.add_component(alarm)
    events.append(("zoned-weekly", e))

    e = icalendar.Event()
    e.add("uid", "all-day")
    e.add("dtstart", date(2024, 10, 26))
    e.add("dtend", date(2024, 10, 28))
    e.add("summary", "Weekend\nclosed")
    events.append(("all-day", e))

    e = icalendar.Event()
    e.add("uid", "zoned-weekly")
    e.add("recurrence-id", sthlm.localize(datetime(2024, 3, 14, 18, 30)))
    e.add("dtstart", sthlm.localize(datetime(2024, 3, 14, 19, 0)))
    e.add("dtend", sthlm.localize(datetime(2024, 3, 14, 20, 0)))
    e.add("summary", "Moved")
    events.append(("zoned-weekly~20240314T173000Z", e))

    for name, ev in events:
        cal = icalendar.Calendar()
        cal.add("prodid", "-//reference//icalendar//EN")
        cal.add("version", "2.0")
        cal.add_component(ev)
        with open(os.path.join(folder, name + ".ics"), "wb") as f:
            f.write(cal.to_ical())
        start = ev.decoded("dtstart")
        if "dtend" in ev:
            end = ms(ev.decoded("dtend"))
        else:
            end = ms(start) + int(ev.decoded("duration").total_seconds() * 1000)
        rid = str(ms(ev.decoded("recurrence-id"))) if "recurrence-id" in ev else "-"
        exdates = "-"
        if "exdate" in ev:
            exdates = ",".join(str(ms(d.dt)) for d in ev["exdate"].dts)
        print(name, hx(str(ev["uid"])), ms(start), end, 0 if isinstance(start, datetime) else 1,
              hx(str(ev["summary"])), rid, exdates)


if sys.argv[1] == "read":
    read(sys.argv[2:])
else:
    make(sys.argv[2])
