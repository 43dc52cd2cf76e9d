#pragma once
// The assets packet written in steps, so that its largest section, the display geometry of the
// resident cells, is written once, straight into memory the caller sized to it (a Python bytes
// object), and neither cleared first nor copied behind the frame afterwards: a packet of many
// megabytes faults its pages in once instead of three times.
#include <cstdint>
#include <memory>

#include "core/error_handler.h"
#include "viewport/packet_frame.h"

namespace rindle {

class ViewportScene;
struct AssetSlotPlan;

class AssetsPacketWriter {
public:
    AssetsPacketWriter(const ViewportScene& scene, uint64_t generation);
    ~AssetsPacketWriter();

    // Checks the scene and measures the geometry section; false with the error recorded.
    bool measure(ErrorHandler& error);
    // Where the geometry section ends in the packet, once measured: the frame comes before it.
    uint64_t geometry_end() const;
    // Writes the geometry section to `packet` (of at least `geometry_end()` bytes) at its place,
    // then the other sections and the frame aside; false with the error recorded.
    bool write_geometry(uint8_t* packet, ErrorHandler& error);
    // The packet's size once the geometry is written.
    uint64_t size() const { return frame_.size; }
    // Writes the frame and the other sections to `packet` (of `size()` bytes) around its geometry.
    void finish(uint8_t* packet) const;

private:
    const ViewportScene& scene_;
    uint64_t generation_;
    std::unique_ptr<AssetSlotPlan> plan_;
    FramedPacket frame_;
};

}  // namespace rindle
