// Feeds arbitrary bytes to the reader of a recorder's found-record: the bytes fill the front
// of one 29024-byte record (the rest repeats them), read under every type filter.
#include "QueryThread.h"
#include "klnetsdk.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> record(KLNET_FIND_RESULT_SIZE, 0);
    if (size > 0)
        for (size_t i = 0; i < record.size(); ++i) record[i] = data[i % size];
    // The first bytes steer the interesting fields: item count, then the first item.
    if (size >= 4) std::memcpy(record.data() + 2396, data, 4);
    if (size > 4) std::memcpy(record.data() + 2400, data + 4, std::min<size_t>(size - 4, 832 * 2));
    for (int filter : {-1, 0, 9, 18}) {
        FileRecord rec;
        (void)QueryThread::ReadFindResult(record.data(), record.size(), filter, &rec);
    }
    (void)QueryThread::UserFromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    return 0;
}
