#pragma once
// The two input layers of the OASIS reader: the physical input over the opened file, which keeps
// the CRC-32 and the byte checksum of every byte it delivers for the END record's validation, and
// the CBLOCK input, which delivers the raw-DEFLATE contents of one CBLOCK record, never more
// than the record declares.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "layout/layout_stream.h"

struct z_stream_s;

namespace rindle::layout {

inline constexpr uint64_t kOasCblockBound = 536870912;

class OasPhysicalInput : public InputStream {
public:
    explicit OasPhysicalInput(InputStream& parent);
    bool read_raw(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler& status) override;

    // The running values over every byte delivered so far.
    uint32_t crc32_value();
    uint32_t checksum_value();

private:
    // Feeds the delivered bytes not yet counted to both accumulators.
    void sync();

    InputStream& parent_;
    std::vector<uint8_t> buffer_;  // delivered up to `next`, filled up to `limit`
    uint64_t synced_ = 0;
    uint32_t crc_ = 0;
    uint32_t checksum_ = 0;
};

// The inflater and buffers that the CBLOCKs of one read share in turn: a file of many small
// blocks sets up one DEFLATE stream and its window, not one per block.
class OasInflateState {
public:
    OasInflateState();
    ~OasInflateState();
    OasInflateState(const OasInflateState&) = delete;
    OasInflateState& operator=(const OasInflateState&) = delete;

    // A fresh stream for the next block; false when zlib refuses.
    bool begin();

    std::unique_ptr<z_stream_s> stream;
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> decompressed;

private:
    bool ready_ = false;
};

class OasCblockInput : public InputStream {
public:
    OasCblockInput(InputStream& parent, uint64_t compressed, uint64_t declared, std::string path,
                   uint64_t cblock_position, OasInflateState& state);
    ~OasCblockInput() override;
    OasCblockInput(const OasCblockInput&) = delete;
    OasCblockInput& operator=(const OasCblockInput&) = delete;

    // False (with "unable to initialize raw DEFLATE stream") when zlib refuses.
    bool start(ErrorHandler& status);
    bool read_raw(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler& status) override;

private:
    bool fail(ErrorHandler& status, const char* detail);
    // Inflates at most `room` bytes into `out`; 0 bytes with `ended_` means the block is done.
    bool inflate_some(uint8_t* out, uint64_t room, uint64_t& made, ErrorHandler& status);

    InputStream& parent_;
    OasInflateState& state_;  // its decompressed buffer: delivered up to `next`, filled up to `limit`
    uint64_t compressed_remaining_;
    uint64_t declared_;
    uint64_t produced_ = 0;
    std::string path_;
    uint64_t cblock_position_;
    bool ready_ = false;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace rindle::layout
