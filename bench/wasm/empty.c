/* The baseline: process start-up, module load and one trivial call. */
int run(void) { return 0; }
