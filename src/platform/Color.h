#pragma once
namespace lirano {

// An sRGB colour, components between 0 and 1.
struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

}  // namespace lirano
