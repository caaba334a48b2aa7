#!/usr/bin/python3
"""Writes the relay catalog (src/Libs/Shelly/ShellyCatalog.json) that the
controller builds in: one row per model with its match keys, name, image and
points (command template and/or status poll path, JSON path, type, interval).

  make_catalog.py [OUTPUT]
"""
import json
import os
import sys

UI8, BOOL, FLOAT, STRING = 1, 9, 10, 12


def out(t, s):
    return {"type": t, "set": s}


def inp(t, poll, path, interval):
    return {"type": t, "poll": poll, "path": path, "interval": interval}


def pt(name, o=None, i=None):
    p = {"name": name}
    if o:
        p["out"] = o
    if i:
        p["in"] = i
    return p


# Generation 1 ("/status").
S = "/status"


def g1_relay(n, meter=False):
    r = [pt("relay%d" % n, out(BOOL, "/relay/%d?turn={on:off}" % n), inp(BOOL, S, "relays/%d/ison" % n, 2000))]
    if meter:
        r.append(pt("power%d" % n, i=inp(FLOAT, S, "meters/%d/power" % n, 5000)))
    return r


def g1_light(n):
    return [pt("light%d" % n, out(BOOL, "/light/%d?turn={on:off}" % n), inp(BOOL, S, "lights/%d/ison" % n, 2000)),
            pt("brightness%d" % n, out(UI8, "/light/%d?turn=on&brightness={value}" % n),
               inp(UI8, S, "lights/%d/brightness" % n, 2000))]


def g1_color(n):
    r = [pt("color%d" % n, out(BOOL, "/color/%d?turn={on:off}" % n), inp(BOOL, S, "lights/%d/ison" % n, 2000))]
    for c in ("gain", "red", "green", "blue", "white"):
        r.append(pt("%s%d" % (c, n), out(UI8, "/color/%d?turn=on&%s={value}" % (n, c)),
                    inp(UI8, S, "lights/%d/%s" % (n, c), 2000)))
    return r


def g1_inputs(count):
    return [pt("input%d" % n, i=inp(BOOL, S, "inputs/%d/input" % n, 2000)) for n in range(count)]


def g1_emeters(count, relay=True):
    r = g1_relay(0) if relay else []
    for n in range(count):
        r += [pt("power%d" % n, i=inp(FLOAT, S, "emeters/%d/power" % n, 3000)),
              pt("voltage%d" % n, i=inp(FLOAT, S, "emeters/%d/voltage" % n, 5000)),
              pt("total%d" % n, i=inp(FLOAT, S, "emeters/%d/total" % n, 60000))]
        if count > 2:
            r.append(pt("current%d" % n, i=inp(FLOAT, S, "emeters/%d/current" % n, 5000)))
    return r[:12]


TEMP1 = pt("temperature", i=inp(FLOAT, S, "tmp/value", 30000))
HUM1 = pt("humidity", i=inp(FLOAT, S, "hum/value", 30000))
BAT1 = pt("battery", i=inp(UI8, S, "bat/value", 60000))
LUX1 = pt("lux", i=inp(FLOAT, S, "lux/value", 30000))
MOTION1 = pt("motion", i=inp(BOOL, S, "sensor/motion", 2000))

GEN1 = [
    ("SHSW-1", "Shelly 1", "shelly_1", g1_relay(0)),
    ("SHSW-L", "Shelly 1L", "shelly_1l", g1_relay(0, True)),
    ("SHSW-PM", "Shelly 1PM", "shelly_1pm",
     g1_relay(0, True) + [pt("temperature", i=inp(FLOAT, S, "temperature", 30000))]),
    ("SHSW-21", "Shelly 2", "shelly_2", g1_relay(0) + g1_relay(1) + [pt("power", i=inp(FLOAT, S, "meters/0/power", 5000))]),
    ("SHSW-25", "Shelly 2.5", "shelly_25", g1_relay(0, True) + g1_relay(1, True)),
    ("SHSW-44", "Shelly 4Pro", "shelly_4pro", sum((g1_relay(n, True) for n in range(4)), [])),
    ("SHPLG-S", "Shelly Plug S", "shelly_plug_s",
     g1_relay(0, True) + [pt("temperature", i=inp(FLOAT, S, "temperature", 30000))]),
    ("SHPLG-1", "Shelly Plug", "shelly_plug", g1_relay(0, True)),
    ("SHPLG-U1", "Shelly Plug US", "shelly_plug_us", g1_relay(0, True)),
    ("SHUNI-1", "Shelly UNI", "shelly_uni", g1_relay(0) + g1_relay(1) + g1_inputs(2)),
    ("SHDM-1", "Shelly Dimmer", "shelly_dimmer", g1_light(0)),
    ("SHDM-2", "Shelly Dimmer 2", "shelly_dimmer2", g1_light(0) + [pt("power0", i=inp(FLOAT, S, "meters/0/power", 5000))]),
    ("SHGS-1", "Shelly Gas Valve", "shelly_gas_valve", g1_relay(0)),
    ("SHVIN-1", "Shelly Vintage", "shelly_vintage", g1_light(0)),
    ("SHDUO-1", "Shelly Duo", "shelly_duo", g1_light(0) + [pt("power", i=inp(FLOAT, S, "meters/0/power", 5000))]),
    ("SHBDUO-1", "Shelly Duo GU10", "shelly_duo_gu10", g1_light(0)),
    ("SHRGBW2", "Shelly RGBW2", "shelly_rgbw2", g1_color(0) + [pt("power0", i=inp(FLOAT, S, "meters/0/power", 5000))]),
    ("SHCB-1", "Shelly Bulb RGBW", "shelly_bulb_rgbw", g1_color(0)),
    ("SHBLB-1", "Shelly Bulb", "shelly_bulb", g1_color(0)),
    ("SHBULB-1", "Shelly Bulb (white)", "shelly_bulb_white", g1_light(0)),
    ("SHEM", "Shelly EM", "shelly_em", g1_emeters(2)),
    ("SH3EM", "Shelly 3EM", "shelly_3em", g1_emeters(3)),
    ("SHIX3-1", "Shelly i3", "shelly_i3", g1_inputs(3)),
    ("SHBTN-1", "Shelly Button1", "shelly_button1", g1_inputs(1) + [BAT1]),
    ("SHBTN-2", "Shelly Button1 (v2)", "shelly_button1_v2", g1_inputs(1) + [BAT1]),
    ("SHHT-1", "Shelly H&T", "shelly_ht", [TEMP1, HUM1, BAT1]),
    ("SHWT-1", "Shelly Flood", "shelly_flood", [pt("flood", i=inp(BOOL, S, "flood", 10000)), TEMP1, BAT1]),
    ("SHDW-1", "Shelly Door/Window", "shelly_dw",
     [pt("state", i=inp(STRING, S, "sensor/state", 5000)), LUX1, BAT1]),
    ("SHDW-2", "Shelly Door/Window 2", "shelly_dw2",
     [pt("state", i=inp(STRING, S, "sensor/state", 5000)), LUX1, TEMP1, BAT1]),
    ("SHMOS-01", "Shelly Motion", "shelly_motion", [MOTION1, LUX1, BAT1]),
    ("SHMOS-02", "Shelly Motion 2", "shelly_motion2", [MOTION1, LUX1, TEMP1, BAT1]),
    ("SHGAS-1", "Shelly Gas", "shelly_gas",
     [pt("alarm", i=inp(STRING, S, "gas_sensor/alarm_state", 5000)),
      pt("ppm", i=inp(FLOAT, S, "concentration/ppm", 10000))]),
    ("SHSM-01", "Shelly Smoke", "shelly_smoke", [pt("alarm", i=inp(BOOL, S, "smoke", 5000)), TEMP1, BAT1]),
    ("SHSEN-1", "Shelly Sense", "shelly_sense", [MOTION1, TEMP1, HUM1, LUX1, BAT1]),
    ("SHTRV-01", "Shelly TRV", "shelly_trv",
     [pt("target_t", out(FLOAT, "/thermostats/0?target_t={value}"),
         inp(FLOAT, S, "thermostats/0/target_t/value", 10000)),
      pt("temperature", i=inp(FLOAT, S, "tmp/value", 30000)),
      pt("battery", i=inp(UI8, S, "bat/value", 60000))]),
]


# Later generations (/rpc/Component.Method?id=N).
def st(comp, n):
    return "/rpc/%s.GetStatus?id=%d" % (comp, n)


def switch(n, meter=False, full=True):
    r = [pt("switch%d" % n, out(BOOL, "/rpc/Switch.Set?id=%d&on={true:false}" % n),
            inp(BOOL, st("Switch", n), "output", 2000))]
    if meter:
        r.append(pt("power%d" % n, i=inp(FLOAT, st("Switch", n), "apower", 3000)))
        if full:
            r += [pt("voltage%d" % n, i=inp(FLOAT, st("Switch", n), "voltage", 5000)),
                  pt("current%d" % n, i=inp(FLOAT, st("Switch", n), "current", 5000)),
                  pt("temperature%d" % n, i=inp(FLOAT, st("Switch", n), "temperature/tC", 30000)),
                  pt("total%d" % n, i=inp(FLOAT, st("Switch", n), "aenergy/total", 60000))]
    return r


def inputs(count):
    return [pt("input%d" % n, i=inp(BOOL, st("Input", n), "state", 2000)) for n in range(count)]


def cover(n):
    return [pt("cover%d_cmd" % n, out(STRING, "/rpc/Cover.{value}?id=%d" % n)),
            pt("cover%d_pos" % n, out(UI8, "/rpc/Cover.GoToPosition?id=%d&pos={value}" % n),
               inp(UI8, st("Cover", n), "current_pos", 2000)),
            pt("cover%d_state" % n, i=inp(STRING, st("Cover", n), "state", 2000)),
            pt("cover%d_power" % n, i=inp(FLOAT, st("Cover", n), "apower", 3000))]


def light(n):
    return [pt("light%d" % n, out(BOOL, "/rpc/Light.Set?id=%d&on={true:false}" % n),
               inp(BOOL, st("Light", n), "output", 2000)),
            pt("brightness%d" % n, out(UI8, "/rpc/Light.Set?id=%d&brightness={value}" % n),
               inp(UI8, st("Light", n), "brightness", 2000))]


def rgbw(n):
    return [pt("rgbw%d" % n, out(BOOL, "/rpc/RGBW.Set?id=%d&on={true:false}" % n),
               inp(BOOL, st("RGBW", n), "output", 2000)),
            pt("rgbw%d_brightness" % n, out(UI8, "/rpc/RGBW.Set?id=%d&brightness={value}" % n),
               inp(UI8, st("RGBW", n), "brightness", 2000)),
            pt("rgbw%d_rgb" % n, out(STRING, "/rpc/RGBW.Set?id=%d&rgb={value}" % n)),
            pt("power%d" % n, i=inp(FLOAT, st("RGBW", n), "apower", 3000))]


def em3():
    e = st("EM", 0)
    return [pt("power_a", i=inp(FLOAT, e, "a_act_power", 3000)),
            pt("power_b", i=inp(FLOAT, e, "b_act_power", 3000)),
            pt("power_c", i=inp(FLOAT, e, "c_act_power", 3000)),
            pt("power_total", i=inp(FLOAT, e, "total_act_power", 3000)),
            pt("voltage_a", i=inp(FLOAT, e, "a_voltage", 5000))]


def em1(count):
    r = []
    for n in range(count):
        e = st("EM1", n)
        r += [pt("em%d_power" % n, i=inp(FLOAT, e, "act_power", 3000)),
              pt("em%d_voltage" % n, i=inp(FLOAT, e, "voltage", 5000)),
              pt("em%d_current" % n, i=inp(FLOAT, e, "current", 5000))]
    return r


def pm1(n=0):
    e = st("PM1", n)
    return [pt("pm%d_power" % n, i=inp(FLOAT, e, "apower", 3000)),
            pt("pm%d_voltage" % n, i=inp(FLOAT, e, "voltage", 5000)),
            pt("pm%d_current" % n, i=inp(FLOAT, e, "current", 5000))]


TEMP = pt("temperature", i=inp(FLOAT, st("Temperature", 0), "tC", 30000))
HUM = pt("humidity", i=inp(FLOAT, st("Humidity", 0), "rh", 30000))
BAT = pt("battery", i=inp(UI8, st("DevicePower", 0), "battery/percent", 60000))
FLOOD = pt("flood", i=inp(BOOL, st("Flood", 0), "alarm", 10000))
SMOKE = pt("alarm", i=inp(BOOL, st("Smoke", 0), "alarm", 5000))


def sw1(pm):
    return switch(0, pm) + inputs(1)


def sw2(pm):
    return switch(0, pm) + switch(1, pm)


def plug():
    return switch(0, True)


def gen_rows(gen, prefix, table):
    rows = []
    for entry in table:
        model, name, image, points = entry[:4]
        cover_points = entry[4] if len(entry) > 4 else None
        cover_first = len(entry) > 5 and entry[5]
        plain = {"match": {"gen": gen, "model": model}, "name": name, "image": image, "points": points}
        covers = []
        if cover_points is not None:
            covers = [{"match": {"gen": gen, "model": model, "profile": "cover"}, "name": name + " (Cover)",
                       "image": image + "_cover", "points": cover_points}]
        rows += covers + [plain] if cover_first else [plain] + covers
    return rows


GEN2 = [
    ("SNSW-001X16EU", "Shelly Plus 1", "shelly_plus1", sw1(False)),
    ("SNSW-001X15UL", "Shelly Plus 1 UL", "shelly_plus1_ul", sw1(False)),
    ("SNSW-001X8EU", "Shelly Plus 1 Mini", "shelly_plus1_mini", sw1(False)),
    ("SNSW-001P16EU", "Shelly Plus 1PM", "shelly_plus1pm", sw1(True)),
    ("SNSW-001P15UL", "Shelly Plus 1PM UL", "shelly_plus1pm_ul", sw1(True)),
    ("SNSW-001P8EU", "Shelly Plus 1PM Mini", "shelly_plus1pm_mini", sw1(True)),
    ("SNSW-002P16EU", "Shelly Plus 2PM", "shelly_plus2pm", sw2(True), cover(0)),
    ("SNSW-102P16EU", "Shelly Plus 2PM", "shelly_plus2pm_v2", sw2(True), cover(0)),
    ("SNSW-002P15UL", "Shelly Plus 2PM UL", "shelly_plus2pm_ul", sw2(True), cover(0)),
    ("SNPL-00112EU", "Shelly Plus Plug S", "shelly_plus_plug_s", plug()),
    ("SNPL-10112EU", "Shelly Plus Plug S", "shelly_plus_plug_s_v2", plug()),
    ("SNPL-00110IT", "Shelly Plus Plug IT", "shelly_plus_plug_it", plug()),
    ("SNPL-00112UK", "Shelly Plus Plug UK", "shelly_plus_plug_uk", plug()),
    ("SNPL-00116US", "Shelly Plus Plug US", "shelly_plus_plug_us", plug()),
    ("SNPM-001PCEU16", "Shelly Plus PM Mini", "shelly_plus_pm_mini", pm1()),
    ("SNSN-0024X", "Shelly Plus i4", "shelly_plus_i4", inputs(4)),
    ("SNSN-0D24X", "Shelly Plus i4 DC", "shelly_plus_i4dc", inputs(4)),
    ("SNSN-0013A", "Shelly Plus H&T", "shelly_plus_ht", [TEMP, HUM, BAT]),
    ("SNSN-0031Z", "Shelly Plus Smoke", "shelly_plus_smoke", [SMOKE, BAT]),
    ("SNSN-0043X", "Shelly Plus Uni", "shelly_plus_uni", switch(0) + switch(1) + inputs(2) + [TEMP]),
    ("SNDC-0D4P10WW", "Shelly Plus RGBW PM", "shelly_plus_rgbw_pm", rgbw(0)),
    ("SNDM-0013US", "Shelly Plus Wall Dimmer", "shelly_plus_wall_dimmer", light(0)),
    ("SNDM-00100WW", "Shelly Plus 0-10V Dimmer", "shelly_plus_010v_dimmer", light(0) + inputs(2)),
    ("SNGW-0A11WW010", "Shelly BLU Gateway", "shelly_blu_gateway", inputs(1)),
    ("SPSW-001XE16EU", "Shelly Pro 1", "shelly_pro1", switch(0) + inputs(2)),
    ("SPSW-101XE16EU", "Shelly Pro 1", "shelly_pro1_v2", switch(0) + inputs(2)),
    ("SPSW-201XE16EU", "Shelly Pro 1", "shelly_pro1_v3", switch(0) + inputs(2)),
    ("SPSW-201XE15UL", "Shelly Pro 1 UL", "shelly_pro1_ul", switch(0) + inputs(2)),
    ("SPSW-001PE16EU", "Shelly Pro 1PM", "shelly_pro1pm", switch(0, True) + inputs(2)),
    ("SPSW-101PE16EU", "Shelly Pro 1PM", "shelly_pro1pm_v2", switch(0, True) + inputs(2)),
    ("SPSW-201PE16EU", "Shelly Pro 1PM", "shelly_pro1pm_v3", switch(0, True) + inputs(2)),
    ("SPSW-201PE15UL", "Shelly Pro 1PM UL", "shelly_pro1pm_ul", switch(0, True) + inputs(2)),
    ("SPSW-002XE16EU", "Shelly Pro 2", "shelly_pro2", sw2(False) + inputs(2), cover(0)),
    ("SPSW-102XE16EU", "Shelly Pro 2", "shelly_pro2_v2", sw2(False) + inputs(2), cover(0)),
    ("SPSW-202XE16EU", "Shelly Pro 2", "shelly_pro2_v3", sw2(False) + inputs(2), cover(0)),
    ("SPSW-202XE12UL", "Shelly Pro 2 UL", "shelly_pro2_ul", sw2(False) + inputs(2), cover(0)),
    ("SPSW-002PE16EU", "Shelly Pro 2PM", "shelly_pro2pm", sw2(True), cover(0)),
    ("SPSW-102PE16EU", "Shelly Pro 2PM", "shelly_pro2pm_v2", sw2(True), cover(0)),
    ("SPSW-202PE16EU", "Shelly Pro 2PM", "shelly_pro2pm_v3", sw2(True), cover(0)),
    ("SPSW-003XE16EU", "Shelly Pro 3", "shelly_pro3", switch(0) + switch(1) + switch(2) + inputs(3)),
    ("SPSW-004PE16EU", "Shelly Pro 4PM", "shelly_pro4pm",
     sum((switch(n, True, False) for n in range(4)), [])),
    ("SPSW-104PE16EU", "Shelly Pro 4PM", "shelly_pro4pm_v2",
     sum((switch(n, True, False) for n in range(4)), [])),
    ("SPSW-204PE16EU", "Shelly Pro 4PM", "shelly_pro4pm_v3",
     sum((switch(n, True, False) for n in range(4)), [])),
    ("SPDM-001PE01EU", "Shelly Pro Dimmer 1PM", "shelly_pro_dimmer1pm", light(0) + inputs(2)),
    ("SPDM-002PE01EU", "Shelly Pro Dimmer 2PM", "shelly_pro_dimmer2pm", light(0) + light(1)),
    ("SPCC-001PE10EU", "Shelly Pro Dimmer 0/1-10V PM", "shelly_pro_dimmer_010v", light(0) + inputs(2)),
    ("SPSH-002PE16EU", "Shelly Pro Dual Cover PM", "shelly_pro_dual_cover", sw2(True), cover(0) + cover(1), True),
    ("SPEM-002CEBEU50", "Shelly Pro EM-50", "shelly_pro_em50", em1(2) + switch(0)),
    ("SPEM-003CEBEU", "Shelly Pro 3EM", "shelly_pro3em", em3()),
    ("SPEM-003CEBEU120", "Shelly Pro 3EM-120", "shelly_pro3em_120", em3()),
    ("SPEM-003CEBEU63", "Shelly Pro 3EM-3CT63", "shelly_pro3em_63", em3()),
    ("SPEM-003CEBEU400", "Shelly Pro 3EM-400", "shelly_pro3em_400", em3()),
    ("SPDC-0D5PE16EU", "Shelly Pro RGBWW PM", "shelly_pro_rgbww_pm", rgbw(0)),
    ("SAWD-0A1XX10EU1", "Shelly Wall Display", "shelly_wall_display", switch(0) + [TEMP, HUM]),
    ("SAWD-2A1XX10EU1", "Shelly Wall Display", "shelly_wall_display_v2", switch(0) + [TEMP, HUM]),
    ("SAWD-5A1XX10EU0", "Shelly Wall Display", "shelly_wall_display_v3", switch(0) + [TEMP, HUM]),
    ("SAWD-3A1XE10EU2", "Shelly Wall Display XL", "shelly_wall_display_xl", switch(0) + [TEMP, HUM]),
]

GEN3 = [
    ("S3SW-001X16EU", "Shelly 1 Gen3", "shelly_1_gen3", sw1(False)),
    ("S3SW-0A1X1EUL", "Shelly 1L Gen3", "shelly_1l_gen3", sw1(False)),
    ("S3SW-001X8EU", "Shelly 1 Mini Gen3", "shelly_1_mini_gen3", sw1(False)),
    ("S3SW-001P16EU", "Shelly 1PM Gen3", "shelly_1pm_gen3", sw1(True)),
    ("S3SW-001P8EU", "Shelly 1PM Mini Gen3", "shelly_1pm_mini_gen3", sw1(True)),
    ("S3SW-0A2X4EUL", "Shelly 2L Gen3", "shelly_2l_gen3", sw2(False) + inputs(2), cover(0)),
    ("S3SW-002P16EU", "Shelly 2PM Gen3", "shelly_2pm_gen3", sw2(True), cover(0)),
    ("S3EM-003CXCEU63", "Shelly 3EM-63 Gen3", "shelly_3em63_gen3", em3()),
    ("S3EM-002CXCEU", "Shelly EM Gen3", "shelly_em_gen3", em1(2)),
    ("S3SN-0U12A", "Shelly H&T Gen3", "shelly_ht_gen3", [TEMP, HUM, BAT]),
    ("S3SN-1U12A", "Shelly H&T Gen3", "shelly_ht_gen3_v2", [TEMP, HUM, BAT]),
    ("S3SN-0024X", "Shelly i4 Gen3", "shelly_i4_gen3", inputs(4)),
    ("S3DM-0A101WWL", "Shelly Dimmer 1L Gen3", "shelly_dimmer1l_gen3", light(0) + inputs(2)),
    ("S3DM-0A1WW", "Shelly Dimmer Gen3", "shelly_dimmer_gen3", light(0) + inputs(2)),
    ("S3DM-0010WW", "Shelly Dimmer 0/1-10V PM Gen3", "shelly_dimmer_010v_gen3", light(0) + inputs(2)),
    ("S3PL-00112EU", "Shelly Plug S Gen3", "shelly_plug_s_gen3", plug()),
    ("S3PL-10112EU", "Shelly Plug S Gen3", "shelly_plug_s_gen3_v2", plug()),
    ("S3PL-20112EU", "Shelly Outdoor Plug S Gen3", "shelly_outdoor_plug_s_gen3", plug()),
    ("S3PL-30110EU", "Shelly Plug Gen3", "shelly_plug_gen3", plug()),
    ("S3PL-30116EU", "Shelly Plug Gen3", "shelly_plug_gen3_v2", plug()),
    ("S3PM-001PCEU16", "Shelly PM Mini Gen3", "shelly_pm_mini_gen3", pm1()),
    ("S3SH-0A2P4EU", "Shelly Shutter Gen3", "shelly_shutter_gen3", cover(0)),
    ("S3BL-D010009AEU", "Shelly Bulb Gen3", "shelly_bulb_gen3", light(0)),
    ("S3BL-C010007AEU", "Shelly Bulb Gen3", "shelly_bulb_gen3_v2", light(0)),
]

GEN4 = [
    ("S4SW-001X16EU", "Shelly 1 Gen4", "shelly_1_gen4", sw1(False)),
    ("S4SW-0A1X1EUL", "Shelly 1L Gen4", "shelly_1l_gen4", sw1(False)),
    ("S4SW-001X8EU", "Shelly 1 Mini Gen4", "shelly_1_mini_gen4", sw1(False)),
    ("S4SW-001P16EU", "Shelly 1PM Gen4", "shelly_1pm_gen4", sw1(True)),
    ("S4SW-001P8EU", "Shelly 1PM Mini Gen4", "shelly_1pm_mini_gen4", sw1(True)),
    ("S4SW-0A2X4EUL", "Shelly 2L Gen4", "shelly_2l_gen4", sw2(False) + inputs(2), cover(0)),
    ("S4SW-002P16EU", "Shelly 2PM Gen4", "shelly_2pm_gen4", sw2(True), cover(0)),
    ("S4EM-001PXCEU16", "Shelly EM Mini Gen4", "shelly_em_mini_gen4", pm1()),
    ("S4DM-0A101WWL", "Shelly Dimmer 1L Gen4", "shelly_dimmer1l_gen4", light(0) + inputs(2)),
    ("S4SN-0A24X", "Shelly i4 Gen4", "shelly_i4_gen4", inputs(4)),
    ("S4PL-00116US", "Shelly Plug US Gen4", "shelly_plug_us_gen4", plug()),
    ("S4PL-00416EU", "Shelly Power Strip Gen4", "shelly_power_strip_gen4",
     sum((switch(n, True, False) for n in range(4)), [])),
    ("S4PL-10416EU", "Shelly Power Strip Gen4", "shelly_power_strip_gen4_v2",
     sum((switch(n, True, False) for n in range(4)), [])),
    ("S4PL-00415US", "Shelly Power Strip US Gen4", "shelly_power_strip_us_gen4",
     sum((switch(n, True, False) for n in range(4)), [])),
    ("S4SN-0071A", "Shelly Flood Gen4", "shelly_flood_gen4", [FLOOD, TEMP, BAT]),
    ("S4SN-0071Z", "Shelly Smoke Gen4", "shelly_smoke_gen4", [SMOKE, BAT]),
]


def catalog():
    rows = [{"match": {"gen": 1, "type": t}, "name": n, "image": i, "points": p} for t, n, i, p in GEN1]
    rows += gen_rows(2, "", GEN2) + gen_rows(3, "", GEN3) + gen_rows(4, "", GEN4)
    # The telling cover row of the Plus 2PM carries its own name and image.
    for r in rows:
        assert 1 <= len(r["points"]) <= 12, r["name"]
    return {"version": 1, "devices": rows}


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "src", "Libs", "Shelly",
                                                                  "ShellyCatalog.json")
    # One compact row per line: small to build in, and each row's change is one line.
    rows = catalog()["devices"]
    with open(path, "w") as f:
        f.write('{"version": 1, "devices": [\n')
        f.write(",\n".join(json.dumps(r, separators=(",", ":")) for r in rows))
        f.write("\n]}\n")
