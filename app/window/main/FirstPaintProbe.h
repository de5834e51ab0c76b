#pragma once

#include <QEvent>
#include <QObject>
#include <cstdio>
#include <ctime>

namespace qubrelo {

// For the start-up benchmark: with QUBRELO_STARTUP_PROBE set, the first paint of the watched
// window writes "first-paint <CLOCK_MONOTONIC ns>" to standard output. The tool and the minimal
// program it is measured against share it, so both report the same moment.
class FirstPaintProbe : public QObject {
  public:
    using QObject::QObject;

    static bool Wanted() { return qEnvironmentVariableIsSet("QUBRELO_STARTUP_PROBE"); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("first-paint %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            watched->removeEventFilter(this);
        }
        return false;
    }
};

}  // namespace qubrelo
