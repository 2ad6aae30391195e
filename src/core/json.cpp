#include "core/json.h"

#include <cmath>

namespace zunavo {

Json finite_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}
Json finite_or_null(const std::optional<double>& v) {
    return v ? finite_or_null(*v) : Json(nullptr);
}

}  // namespace zunavo
