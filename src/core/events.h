#pragma once

#include <string>

#include "core/json.h"

namespace zunavo {

// Where the core's events go. Thread-safe: jobs emit from their own threads.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // To every open window of the page.
    virtual void emit_all(const std::string& name, const Json& payload) = 0;
    // To the window with this label only.
    virtual void emit_to(const std::string& label, const std::string& name,
                         const Json& payload) = 0;
};

}  // namespace zunavo
