#!/usr/bin/python3
"""Reference of the spot-price selector over local days of a time zone, from
python's zoneinfo alone.

  selector_ref.py ZONE N DATE...

For each local DATE (YYYY-MM-DD) and the day after it, the quarter hours from
its local midnight to the next one (92, 96 or 100 of them) with a price each
(distinct öre values); the selection is the N cheapest of the quarter hours
that lie among the 96 slots from midnight. Prints one JSON object:
  {"days": {DATE: {"midnight": ms, "quarters": [ms...], "prices": [öre...],
                   "body": price file text, "map": 96 characters}},
   "samples": [{"t": ms, "output": 0|1, "next_on": s, "next_off": s}...]}
with samples 7 minutes into every quarter hour of each DATE (next_on and
next_off -1 when there is none).
"""
import datetime
import json
import sys
import zoneinfo

QUARTER = datetime.timedelta(minutes=15)


def local_day(zone, date):
    start = datetime.datetime.combine(date, datetime.time(0), zone)
    end = datetime.datetime.combine(date + datetime.timedelta(days=1), datetime.time(0), zone)
    utc = start.astimezone(datetime.timezone.utc)
    quarters = []
    while utc < end.astimezone(datetime.timezone.utc):
        quarters.append(utc)
        utc += QUARTER
    return quarters


def ms(moment):
    return int(moment.timestamp() * 1000)


def main():
    zone = zoneinfo.ZoneInfo(sys.argv[1])
    n = int(sys.argv[2])
    dates = [datetime.date.fromisoformat(d) for d in sys.argv[3:]]
    days, selected, order = {}, set(), []
    for date in sorted(set(dates) | {d + datetime.timedelta(days=1) for d in dates}):
        quarters = local_day(zone, date)
        prices = [40 + (i * 37 + date.toordinal()) % 100 for i in range(len(quarters))]
        slots = list(range(min(96, len(quarters))))
        chosen = sorted(slots, key=lambda i: prices[i])[:n]
        selected |= {ms(quarters[i]) for i in chosen}
        order += [ms(q) for q in quarters[:96]]
        body = [{"SEK_per_kWh": prices[i] / 100.0,
                 "time_start": q.astimezone(zone).isoformat()} for i, q in enumerate(quarters)]
        text = "".join("1" if i in chosen else "0" for i in slots) + "?" * (96 - len(slots))
        days[date.isoformat()] = {"midnight": ms(quarters[0]), "quarters": [ms(q) for q in quarters],
                                  "prices": prices, "body": json.dumps(body), "map": text}
    samples = []
    covered = set(order)
    for date in dates:
        for q in local_day(zone, date):
            t = ms(q) + 7 * 60000
            start = ms(q)
            later = [s for s in order if s + 900000 > t]
            on = next((s for s in later if s in selected), None)
            off = start if start not in covered else next((s for s in later if s not in selected), None)
            samples.append({"t": t, "output": 1 if start in selected else 0,
                            "next_on": on / 1000 if on is not None else -1,
                            "next_off": off / 1000 if off is not None else -1})
    print(json.dumps({"days": days, "samples": samples}))


main()
