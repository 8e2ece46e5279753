// An owned byte array; copies are deep.
#pragma once

#include <cstdint>


namespace Tarvo {
namespace FrameSift {

class CFSByteArray {
public:
    CFSByteArray() = default;
    ~CFSByteArray();
    CFSByteArray(const CFSByteArray& other);
    CFSByteArray& operator=(const CFSByteArray& other);

    // Replaces the storage by n bytes: 0, or 13 (the array is then empty).
    int Alloc(int n);
    // Copies n bytes in: 13 when a first allocation fails, 6 when the array is shorter than n.
    int Assign(const void* bytes, int n);
    uint8_t* Data() const { return m_data; }
    int Length() const { return m_length; }

private:
    uint8_t* m_data = nullptr;
    int m_length = 0;
};

} // namespace FrameSift
} // namespace Tarvo
