// Integer rectangle, right and bottom exclusive.
#pragma once

#include <cstdint>

namespace klplay {

// Four public edges that are stored as given, never reordered, so an inverted rectangle can exist
// and isValid is the test for it. An empty rectangle is valid and null at once.
class CRect {
public:
    CRect() = default;
    CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

    void clear() { left = top = right = bottom = 0; }
    void set(int l, int t, int r, int b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    // Inverted is not null: left 10 and right 4 give width -6.
    bool isNull() const { return width() == 0 || height() == 0; }
    bool isValid() const { return right >= left && bottom >= top; }
    CRect operator&(const CRect& other) const;
    CRect& operator&=(const CRect& other);
    bool intersects(const CRect& other) const;
    void offset(int dx, int dy);

    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

} // namespace klplay
