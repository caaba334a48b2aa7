// The HTML table of a report output, as mail clients draw it: inline styles only.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "DateTimeMS.h"
#include "Notification/NotificationDefinition.h"
#include "OLog/OLog.h"

static const char* const TAG = "NotificationDefinition";

static const char* const kColours[6] = {"#2563eb", "#0891b2", "#16a34a", "#d97706", "#7c3aed", "#db2777"};
static const char* const kCell = "<td style=\"border:1px solid #eeeeee;white-space:nowrap\">";

void NotificationReport_AppendEscaped(wString* html, const char* text) {
  if (!text) return;
  const char* run = text;
  for (const char* p = text;; p++) {
    const char* entity = NULL;
    switch (*p) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&#39;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: break;
    }
    if (!entity && *p) continue;
    if (p > run) wString_Append(html, run, (uint32_t)(p - run));
    if (!*p) return;
    wString_Put(html, entity);
    run = p + 1;
  }
}

static void s_TimeText(const json_t* value, char* out, size_t size) {
  out[0] = 0;
  if (json_is_string(value)) {
    snprintf(out, size < 32 ? size : 32, "%s", json_string_value(value));
  } else if (json_is_integer(value)) {
    json_int_t ms = json_integer_value(value);
    struct tm fields;
    if (DateTimeMS_GmTime((int64_t)(ms / 1000), &fields) != 0 || strftime(out, size, "%Y-%m-%d %H:%M", &fields) == 0)
      snprintf(out, size, "%lld", (long long)ms);
  }
}

static void s_Printf(wString* html, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void s_Printf(wString* html, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) wString_Append(html, buffer, (uint32_t)(n < (int)sizeof buffer ? n : (int)sizeof buffer - 1));
}

int NotificationReport_RenderHtmlTable(const json_t* output, wString* html) {
  if (!output || !html) return -1;
  const json_t* columns = json_object_get(output, "columns");
  const json_t* rows = json_object_get(output, "rows");
  size_t C = json_array_size(columns), R = json_array_size(rows);
  double scale[32];
  for (size_t c = 0; c < 32; c++) {
    double max = 0.0;
    for (size_t r = 0; c < C && r < R; r++) {
      const json_t* row = json_array_get(rows, r);
      const char* state = json_string_value(json_object_get(row, "state"));
      if (state && strcmp(state, "open") == 0) continue;
      const json_t* v = json_array_get(json_object_get(row, "values"), c);
      if (json_is_number(v) && std::fabs(json_number_value(v)) > max) max = std::fabs(json_number_value(v));
    }
    scale[c] = max > 0.0 ? max : 1.0;
  }
  wString_Put(html, "<div style=\"font-family:Arial,Helvetica,sans-serif;color:#222222\">");
  wString_Put(html, "<h2 style=\"margin:0 0 4px 0;font-size:18px\">");
  const char* name = json_string_value(json_object_get(output, "name"));
  NotificationReport_AppendEscaped(html, name ? name : "Report");
  wString_Put(html, "</h2>");
  char time[48];
  s_TimeText(json_object_get(output, "generated"), time, sizeof time);
  wString_Put(html, "<div style=\"font-size:12px;color:#666666;margin-bottom:10px\">Genererad: ");
  NotificationReport_AppendEscaped(html, time);
  wString_Put(html, "</div>");
  s_Printf(html,
           "<table cellspacing=\"0\" cellpadding=\"6\" style=\"border-collapse:collapse;font-size:13px;"
           "table-layout:fixed;width:%dpx\">",
           (int)(C > 100000 ? 100000 : C) * 180 + 170);
  wString_Put(html, "<thead><tr style=\"background:#f0f0f0\">");
  s_Printf(html, "<th style=\"border:1px solid #dddddd;text-align:left;width:%dpx\">Period</th>", 170);
  for (size_t c = 0; c < C; c++) {
    const json_t* column = json_array_get(columns, c);
    s_Printf(html, "<th style=\"border:1px solid #dddddd;text-align:left;width:%dpx\">", 180);
    NotificationReport_AppendEscaped(html, json_string_value(json_object_get(column, "label")));
    const char* unit = json_string_value(json_object_get(column, "unit"));
    if (unit && unit[0]) {
      wString_Put(html, " (");
      NotificationReport_AppendEscaped(html, unit);
      wString_Put(html, ")");
    }
    wString_Put(html, "</th>");
  }
  wString_Put(html, "</tr></thead><tbody>");
  for (size_t r = 0; r < R; r++) {
    const json_t* row = json_array_get(rows, r);
    const char* state = json_string_value(json_object_get(row, "state"));
    if (state && strcmp(state, "open") == 0) continue;
    if (html->length >= NOTIFICATIONREPORT_HTML_MAX) {
      OLOG_WRN(TAG, "Report table cut at %u bytes: %u of %u rows left out", (unsigned)html->length,
               (unsigned)(R - r), (unsigned)R);
      break;
    }
    s_Printf(html, "<tr style=\"background:%s\">", r % 2 == 0 ? "#ffffff" : "#fafafa");
    s_TimeText(json_object_get(json_object_get(row, "period"), "start"), time, sizeof time);
    wString_Put(html, kCell);
    NotificationReport_AppendEscaped(html, time);
    wString_Put(html, "</td>");
    const json_t* values = json_object_get(row, "values");
    for (size_t c = 0; c < C; c++) {
      wString_Put(html, kCell);
      const json_t* v = json_array_get(values, c);
      if (json_is_number(v)) {
        double x = json_number_value(v);
        char text[48];
        snprintf(text, sizeof text, "%g", x);
        s_Printf(html, "<span style=\"display:block;margin-bottom:3px\">%s</span>", text);
        double max = c < 32 ? scale[c] : 1.0;
        double w = std::fabs(x) / max * 160.0;
        int width = w > 1e6 ? 1000000 : (int)w;
        if (width < 1 && x != 0.0) width = 1;
        s_Printf(html,
                 "<span style=\"display:block;background:%s;height:9px;width:%ipx;border-radius:2px\"></span>",
                 x < 0 ? "#dc2626" : kColours[c % 6], width);
      } else {
        wString_Put(html, "&mdash;");
      }
      wString_Put(html, "</td>");
    }
    wString_Put(html, "</tr>");
  }
  wString_Put(html, "</tbody></table></div>");
  return 0;
}
