// A shared library with static state of its own, for the loader's tests:
// each instance of it counts the calls made into that instance.
extern "C" __attribute__((visibility("default"))) int hcrkin_test_count_call() {
  static int calls = 0;
  return ++calls;
}
