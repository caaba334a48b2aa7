#!/usr/bin/python3
"""Reference of the metric formulas and window statistics, in numpy float32.

Usage: metrics_ref.py eval CASES.json | aggregate CASES.json
eval: [{"formula", "labels", "stats": [{field: value}]}] -> one line per case:
  the float32 bits in hex, or "error" when python's ast does not parse it.
aggregate: [{"files": [path or null], "from", "to", "now"}] -> one line per case:
  per source the fields delta last first avg min max sum (float32 bits), count,
  expected, deltaValid, hasValues, incomplete, space-separated, sources by " | ".
Formulas are parsed by python's ast (the same precedence; unary minus binds
tighter than '*'), x / 0 gives 0; statistics are added one value at a time.
"""
import ast
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../tools/timeseries'))
import ts_read  # noqa: E402

F = np.float32
FIELDS = ['delta', 'last', 'first', 'avg', 'min', 'max', 'sum']
STAT = {'delta': 'delta', 'last': 'last', 'first': 'first', 'avg': 'avg', 'mean': 'avg', 'min': 'min', 'max': 'max',
        'sum': 'sum'}


def bits(x):
    return '%08x' % int(np.array([x], dtype=np.float32).view(np.uint32)[0])


def evaluate(node, labels, stats):
    if isinstance(node, ast.Expression):
        return evaluate(node.body, labels, stats)
    if isinstance(node, ast.Constant):
        return F(float(node.value))
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
        return -evaluate(node.operand, labels, stats)
    if isinstance(node, ast.BinOp):
        a = evaluate(node.left, labels, stats)
        b = evaluate(node.right, labels, stats)
        if isinstance(node.op, ast.Add):
            return F(a + b)
        if isinstance(node.op, ast.Sub):
            return F(a - b)
        if isinstance(node.op, ast.Mult):
            return F(a * b)
        if isinstance(node.op, ast.Div):
            return F(0) if b == 0 else F(a / b)
    if isinstance(node, ast.Call):
        s = stats[labels.index(node.args[0].id)]
        name = node.func.id
        if name == 'count':
            return F(s['count'])
        return F(s[STAT[name]])
    raise ValueError('unexpected node')


def interpolate(header, slots, anchor, now):
    start, end, interval = header['start'], header['end'], header['interval']
    if header['capacity'] == 0:
        end = start + header['blocks'] * 8 * interval
    before = None
    if anchor >= start:
        t = start + (anchor - start) // interval * interval
        t = min(t, end - interval) if end > start else t
        while t >= start:
            if t in slots:
                before = (t, F(slots[t]))
                break
            t -= interval
    pos = start if anchor < start else start + -(-(anchor - start) // interval) * interval
    after = None
    while pos <= now and pos < end:
        if pos in slots:
            after = (pos, F(slots[pos]))
            break
        pos += interval
    if after is None:
        return None
    if before is None:
        return after[1]
    if before[0] < after[0]:
        ratio = (anchor - before[0]) / (after[0] - before[0])
        return F(float(before[1]) + float(F(after[1] - before[1])) * ratio)
    return before[1]


def aggregate(path, frm, to, now):
    rec = dict(delta=F(0), last=F(0), first=F(0), avg=F(0), min=F(0), max=F(0), sum=F(0), count=0, expected=0,
               deltaValid=0, hasValues=0, incomplete=0)
    if path is None:
        return rec
    header, slots = ts_read.read(path)
    start, interval = header['start'], header['interval']
    if interval == 0:
        return rec
    values = []
    t = frm
    while t < to:
        if t >= start:
            s = start + (t - start) // interval * interval
            if s in slots:
                values.append(F(slots[s]))
        t += interval
    if values:
        total = F(0)
        for v in values:
            total = F(total + v)
        rec.update(first=values[0], last=values[-1], min=min(values), max=max(values), sum=total,
                   count=len(values), hasValues=1, avg=F(total / F(len(values))))
    rec['expected'] = (to - frm) // interval if to > frm else 0
    rec['incomplete'] = 1 if len(values) < rec['expected'] else 0
    end_value = interpolate(header, slots, to, now)
    if end_value is not None:
        start_value = interpolate(header, slots, frm, now)
        if start_value is not None:
            rec['delta'] = F(end_value - start_value)
            rec['deltaValid'] = 1
    return rec


def main():
    mode, path = sys.argv[1], sys.argv[2]
    cases = json.load(open(path))
    np.seterr(all='ignore')
    for case in cases:
        if mode == 'eval':
            try:
                tree = ast.parse(case['formula'], mode='eval')
            except SyntaxError:
                print('error')
                continue
            print(bits(evaluate(tree, case['labels'], case['stats'])))
        else:
            out = []
            for f in case['files']:
                r = aggregate(f, case['from'], case['to'], case['now'])
                out.append(' '.join([bits(r[k]) for k in FIELDS] +
                                    [str(r[k]) for k in ('count', 'expected', 'deltaValid', 'hasValues', 'incomplete')]))
            print(' | '.join(out))


if __name__ == '__main__':
    main()
