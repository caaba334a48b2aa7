"""Day files of the electricity price API, for tools/webapi/webapi.py.

GET /api/v1/prices/<year>/<MM>-<DD>_SE<n>.json answers a JSON array with the
quarter hours of that local day in Europe/Stockholm (92, 96 or 100 of them):
{"SEK_per_kWh", "EUR_per_kWh", "EXR", "time_start", "time_end"}, the times in
ISO 8601 with their UTC offset. The price is price_sek(date, area, index) below
(the tests compute the same). The scenario's "prices" object shapes it:
  {"published_until": "YYYY-MM-DD" (later days are 404; default tomorrow),
   "fault": "<mode>", "slow_seconds": 20, "short_count": 40, "days": {
   "YYYY-MM-DD": "<mode>"}}  (a mode for one day only)
Fault modes: "not-json", "slow", "silent", "short" (the first short_count
quarter hours), "many" (5000 elements), "bad-time" (every other "time_start"
unreadable), "http-500", "missing" (404).
"""

import datetime
import json
import re
from zoneinfo import ZoneInfo

ZONE = ZoneInfo("Europe/Stockholm")
PATH = re.compile(r"^/api/v1/prices/([0-9]{4})/([0-9]{2})-([0-9]{2})_SE([1-4])\.json$")


def price_sek(date, area, index):
    """The price of quarter hour index (0 at local midnight) of a local date in an area."""
    return round(0.25 + 0.125 * area + 0.0078125 * (index % 64) + 0.001953125 * (date.toordinal() % 16), 9)


def quarter_hours(date):
    """The aware local start times of the quarter hours of a local date."""
    start = datetime.datetime(date.year, date.month, date.day, tzinfo=ZONE).astimezone(datetime.timezone.utc)
    following = date + datetime.timedelta(days=1)
    end = datetime.datetime(following.year, following.month, following.day,
                            tzinfo=ZONE).astimezone(datetime.timezone.utc)
    out = []
    t = start
    while t < end:
        out.append(t.astimezone(ZONE))
        t += datetime.timedelta(minutes=15)
    return out


def day_elements(date, area):
    elements = []
    for i, t in enumerate(quarter_hours(date)):
        sek = price_sek(date, area, i)
        elements.append({"SEK_per_kWh": sek, "EUR_per_kWh": round(sek / 11.0, 9), "EXR": 11.0,
                         "time_start": t.isoformat(),
                         "time_end": (t + datetime.timedelta(minutes=15)).astimezone(ZONE).isoformat()})
    return elements


def answer(path, scenario, now=None):
    """(status, body text, fault) for a path, or None when it is not a price path."""
    match = PATH.match(path)
    if not match:
        return None
    try:
        date = datetime.date(int(match.group(1)), int(match.group(2)), int(match.group(3)))
    except ValueError:
        return 404, json.dumps({"error": True, "reason": "no such day"}), ""
    area = int(match.group(4))
    prices = scenario.get("prices", {})
    fault = prices.get("days", {}).get(date.isoformat(), prices.get("fault", ""))
    today = (now or datetime.datetime.now(ZONE)).date()
    until = prices.get("published_until")
    last = datetime.date.fromisoformat(until) if until else today + datetime.timedelta(days=1)
    if date > last or fault == "missing":
        return 404, json.dumps({"error": True, "reason": "not published"}), fault
    if fault == "http-500":
        return 500, json.dumps({"error": True, "reason": "internal"}), fault
    if fault == "not-json":
        return 200, "[{\"SEK_per_kWh\": 1.0, ", fault
    elements = day_elements(date, area)
    if fault == "short":
        elements = elements[:int(prices.get("short_count", 40))]
    elif fault == "many":
        elements = [elements[i % len(elements)] for i in range(5000)]
    elif fault == "bad-time":
        for i in range(0, len(elements), 2):
            elements[i]["time_start"] = "not a time\x1b[2J"
    return 200, json.dumps(elements), fault
