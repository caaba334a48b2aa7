// TimeSeriesMeta: the optional side file TS/<uuid>.json of a series, a JSON
// object with the keys "name", "description" (texts), "insights" ({"x", "y"},
// reals) and "visual" (a chart style text). Written with an indentation of 4 to
// TS/<uuid>.json.tmp, synced and renamed over the side file; a side file left
// without keys by a clear operation is removed. A side file that does not parse
// counts as absent and is replaced by the next write; one that is there but
// cannot be read (a folder, a looping link) is kept: the setters give -6 and
// TimeSeriesMeta_Get gives -6. Log tag "TimeSeriesMeta".
//
// Every operation takes the series' uuid text first; NULL, empty or any text
// that is not the 36-character uuid form gives -1 (it becomes part of a path).
// Write results: 0; -2 folder "TS" not made; -4 dumping failed; -5 rename
// failed (the temporary file is removed and the old side file kept).
#pragma once

// Sets "name" and "description" (each removed when NULL or empty) and writes the
// file, even when no key is left: 0, -3 no memory, or a write result.
int TimeSeriesMeta_Set(const char* uuidText, const char* name, const char* description);
// *name and *description (each may be NULL; set to NULL first) receive new
// WAllocator copies of the texts present. 0; 1 no side file; -2 does not parse (logged);
// -6 cannot be read (logged).
int TimeSeriesMeta_Get(const char* uuidText, char** name, char** description);
int TimeSeriesMeta_Delete(const char* uuidText);  // 0 removed; 1 no side file; -2 removal failed (logged)

int TimeSeriesMeta_SetInsights(const char* uuidText, double x, double y);  // 0, -3, or a write result
// *x and *y (may be NULL; set to 0.0 first): 0 with the numbers of "x" and "y"
// (0.0 when missing or not numbers); 1 no side file or no "insights" object.
int TimeSeriesMeta_GetInsights(const char* uuidText, double* x, double* y);
// 1 no side file or no "insights"; else the write result, or TimeSeriesMeta_Delete's
// when no key is left.
int TimeSeriesMeta_ClearInsights(const char* uuidText);

// NULL or empty style: TimeSeriesMeta_ClearVisual with 1 reported as 0.
int TimeSeriesMeta_SetVisual(const char* uuidText, const char* style);
int TimeSeriesMeta_GetVisual(const char* uuidText, char** style);  // 0 and a new copy of a non-empty "visual"; 1 otherwise
int TimeSeriesMeta_ClearVisual(const char* uuidText);              // as TimeSeriesMeta_ClearInsights

// Calls callback once for every TS/<uuid>.json (41-character name) whose
// TS/<uuid>.ts exists and whose side file reads, with its name and description
// (either may be NULL; lent for the call). 0; -1 no callback; -2 folder not opened.
typedef void (*TimeSeriesMeta_EnumerateCallback)(const char* uuidText, const char* name, const char* description,
                                                 void* user);
int TimeSeriesMeta_EnumerateAll(TimeSeriesMeta_EnumerateCallback callback, void* user);
