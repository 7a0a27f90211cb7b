#pragma once

#include <string>

#include "driver/win32/handle.h"
#include "standins/client/site.h"
#include "standins/dialog/dialog.h"

namespace standin {

/// Keeps the install dialogs that start while it is the newest gate waiting, until it opens or
/// ends.
class DialogGate {
public:
    explicit DialogGate(const std::string& name)
        : event_(CreateEventA(nullptr, TRUE, FALSE, name.c_str())),
          variable_(dialog::kGate, name) {}
    ~DialogGate() { Open(); }

    void Open() const { event_.Set(); }

private:
    SimpleEvent event_;
    ScopedVariable variable_;
};

}  // namespace standin
