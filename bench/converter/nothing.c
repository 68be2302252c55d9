/* A static program that returns at once: the start-up and exit every
 * program pays, for the benchmark's figures. */
int main(void) { return 0; }
