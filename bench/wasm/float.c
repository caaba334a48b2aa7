/* A float kernel: a small n-body step in doubles and a Mandelbrot tile in floats. */
#include "kernel.h"

#define BODIES 5

struct body {
  double x, y, z, vx, vy, vz, m;
};

static struct body g_b[BODIES] = {
    {0, 0, 0, 0, 0, 0, 39.47841760435743},
    {4.84143144246472090, -1.16032004402742839, -0.103622044471123109, 0.606326392995832, 2.81198684491626,
     -0.02521836165988763, 0.03769367487038949},
    {8.34336671824457987, 4.12479856412430479, -0.403523417114321381, -1.01077434617730, 1.82566237123041,
     0.008415761376584154, 0.011286326131968767},
    {12.894369562139131, -15.111151401698631, -0.22330757889265573, 1.08279100644154, 0.868713018169608,
     -0.010832637401363636, 0.0017237240570597112},
    {15.379697114850917, -25.919314609987964, 0.17925877295037118, 0.979090732243898, 0.594698998647676,
     -0.034755955504078104, 0.0020336868699246304}};

static void advance(double dt) {
  for (int i = 0; i < BODIES; i++)
    for (int j = i + 1; j < BODIES; j++) {
      double dx = g_b[i].x - g_b[j].x, dy = g_b[i].y - g_b[j].y, dz = g_b[i].z - g_b[j].z;
      double d2 = dx * dx + dy * dy + dz * dz;
      double mag = dt / (d2 * __builtin_sqrt(d2));
      g_b[i].vx -= dx * g_b[j].m * mag, g_b[i].vy -= dy * g_b[j].m * mag, g_b[i].vz -= dz * g_b[j].m * mag;
      g_b[j].vx += dx * g_b[i].m * mag, g_b[j].vy += dy * g_b[i].m * mag, g_b[j].vz += dz * g_b[i].m * mag;
    }
  for (int i = 0; i < BODIES; i++) g_b[i].x += dt * g_b[i].vx, g_b[i].y += dt * g_b[i].vy, g_b[i].z += dt * g_b[i].vz;
}

static u32 mandel(float cx0, float cy0) {
  u32 total = 0;
  for (int py = 0; py < 16; py++)
    for (int px = 0; px < 16; px++) {
      float cx = cx0 + (float)px * 0.0125f, cy = cy0 + (float)py * 0.0125f, x = 0, y = 0;
      int it = 0;
      while (it < 64 && x * x + y * y <= 4.0f) {
        float t = x * x - y * y + cx;
        y = 2.0f * x * y + cy;
        x = t;
        it++;
      }
      total += (u32)it;
    }
  return total;
}

int run(void) {
  u32 acc = 0;
  for (i32 r = 0; r < 40 * SCALE; r++) advance(0.01);
  for (int i = 0; i < BODIES; i++) acc = (acc ^ (u32)(i64)(g_b[i].x * 1e6)) * 16777619u;
  for (i32 r = 0; r < 2 * SCALE; r++) acc = (acc ^ mandel(-0.75f + 0.01f * (float)(r % 7), 0.1f)) * 16777619u;
  return (int)acc;
}
