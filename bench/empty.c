/* The floor for a start that ends at once: a process that the loader maps,
 * runs and ends, with nothing of its own. */
int main(void) { return 0; }
