// Reports that ThreadSanitizer makes about synchronisation it cannot see, narrowed to where
// they arise. Harmless in builds without ThreadSanitizer.
//  - Qt Test's watchdog thread: Qt's mutexes are futex based and invisible to the checker, so its
//    wait condition and its deletion at the end of the run look like races. Our code shares
//    nothing through Qt across threads.
//  - The C library's dynamic loader: iconv loads and unloads a character set's module under the
//    loader's own lock, which the checker cannot see, so one thread's unload and another's load
//    look like races on the loader's memory. Our code touches none of it.
// The name is the checker's hook, reserved as it is.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::~QWaitCondition\n"
           "called_from_lib:libQt6Test.so.6\n"
           "called_from_lib:ld-linux-x86-64.so.2\n";
}
