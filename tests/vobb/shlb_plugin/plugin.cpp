// A tiny loadable library for the shared-library manager's tests: one exported entry point and
// one that is deliberately kept hidden.
extern "C" __attribute__((visibility("default"))) int crvtest_plugin_add(int a, int b) { return a + b; }
extern "C" int crvtest_plugin_hidden(int a) { return -a; }
