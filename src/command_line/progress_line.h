#pragma once

#include <QString>
#include <cstdio>

// The line on a terminal's standard error that says how far a launch is: drawn again in
// place, and erased before any other line is printed and at the end.
class ProgressLine {
  public:
    void draw(const QString& line) {
        std::fputs(qPrintable(u'\r' + line + QStringLiteral("\x1b[K")), stderr);
        std::fflush(stderr);
        shown_ = true;
    }
    void erase() {
        if (!shown_)
            return;
        shown_ = false;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }

  private:
    bool shown_ = false;
};
