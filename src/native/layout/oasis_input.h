#pragma once
// The two input layers of the OASIS reader: the physical input over the opened file, which keeps
// the CRC-32 and the byte checksum of every byte it delivers for the END record's validation, and
// the CBLOCK input, which delivers the raw-DEFLATE contents of one CBLOCK record, never more
// than the record declares.
//
// A CBLOCK is inflated whole when it can be: its compressed bytes are read at once and libdeflate
// decodes them into a buffer of the declared size. Anything short of an exact fit (bytes missing,
// bad data, a count that does not match) hands the block to zlib, streamed as before, so a damaged
// block fails at the same record and with the same text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "layout/layout_stream.h"

struct z_stream_s;
struct libdeflate_decompressor;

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
    uint64_t capacity_;
    std::unique_ptr<uint8_t[]> buffer_;  // delivered up to `next`, filled up to `limit`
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
    // Inflates `in` whole into `whole` when it holds one raw-DEFLATE stream of exactly `in_size`
    // bytes that decodes to exactly `out_size` bytes; false otherwise (or when memory is short).
    bool inflate_whole(const uint8_t* in, uint64_t in_size, uint64_t out_size);

    std::unique_ptr<z_stream_s> stream;
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> decompressed;
    std::unique_ptr<uint8_t[]> whole;  // uninitialised, `whole_capacity` bytes

private:
    bool ready_ = false;
    libdeflate_decompressor* decoder_ = nullptr;
    uint64_t whole_capacity_ = 0;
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
    // Reads the compressed bytes in the chunks the streamed path takes; a chunk the parent cannot
    // give keeps its error for the moment the stream would have asked for it.
    void fetch_compressed();
    // Inflates at most `room` bytes into `out`; 0 bytes with `ended_` means the block is done.
    bool inflate_some(uint8_t* out, uint64_t room, uint64_t& made, ErrorHandler& status);

    InputStream& parent_;
    OasInflateState& state_;  // its decompressed buffer: delivered up to `next`, filled up to `limit`
    uint64_t compressed_remaining_;
    uint64_t declared_;
    uint64_t fetched_ = 0;   // compressed bytes read ahead into the state's buffer
    uint64_t consumed_ = 0;  // of those, handed to zlib
    ErrorHandler fetch_status_;
    uint64_t produced_ = 0;
    std::string path_;
    uint64_t cblock_position_;
    bool ready_ = false;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace rindle::layout
