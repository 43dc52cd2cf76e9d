/*
 * Checks a raster request, has the scene drawn into sample planes and packs the averaged RGBA
 * pixels into a framed byte packet. build_raster_packet rejects bad input before drawing;
 * compose_raster_section then picks between a pixel section and a bare header with a status, and
 * assemble_raster_packet puts the frame in front. The buffers draw on the one budget in
 * ViewportRasterState, so storage has to be released together with its charge. Rejected input and
 * a failed header or packet allocation give an empty vector and an error, while a limit reached
 * during drawing still gives a packet.
 */
#include "viewport/raster_packet.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "viewport/packet_frame.h"

namespace rindle {

namespace {

void set_raster_error(ErrorHandler& error, const char* message) {
    error.level = 2;
    error.message = message;
}

// Only bytes above the allowance count: excess(480, 80) is 400, and excess(50, 80) is 0 instead of
// wrapping.
uint64_t excess(uint64_t value, uint64_t allowance) { return value > allowance ? value - allowance : 0; }

// Returns a section's charge and its storage.
void release_section(ViewportRasterState& state, std::vector<uint8_t>& section) {
    // The charge follows capacity, so it has to be read before the swap frees the storage; clear()
    // would keep the memory.
    state.refund(excess(section.capacity(), kRasterHeaderSize));
    std::vector<uint8_t>().swap(section);
}

// A header-only section with the given status; false when even that cannot be reserved.
bool header_only(ViewportRasterState& state, std::vector<uint8_t>& section, uint32_t status) {
    section.clear();
    // Wanted equals the allowance, so this adds no charge, and a section that already has the room
    // is reused.
    if (!reserve_budgeted(state, section, kRasterHeaderSize, kRasterHeaderSize)) return false;
    write_raster_section_header(section, *state.transform, state.display_mode, status, state.work_count);
    return true;
}

}  // namespace

bool raster_dimensions_ok(const ViewportRasterRequest& r) {
    // pixel_x and pixel_y are compared with the viewport before they are subtracted from it, so
    // the differences can't drop below zero. A viewport 1000 wide with pixel_x at 900 leaves room
    // for a width of 100.
    return r.content_width >= 1 && r.content_width <= kRasterMaxContent && r.content_height >= 1 &&
           r.content_height <= kRasterMaxContent && r.viewport_width >= 1 && r.viewport_width <= kRasterMaxViewport &&
           r.viewport_height >= 1 && r.viewport_height <= kRasterMaxViewport && r.pixel_x <= r.viewport_width &&
           r.pixel_y <= r.viewport_height && r.content_width <= r.viewport_width - r.pixel_x &&
           r.content_height <= r.viewport_height - r.pixel_y;
}

// Compares the growth in chargeable bytes with the remaining budget before allocating, and again
// afterwards with the real capacity. The early failures keep the contents of `bytes`; the last one
// frees them and refunds their charge.
bool reserve_budgeted(ViewportRasterState& state, std::vector<uint8_t>& bytes, uint64_t wanted, uint64_t allowance) {
    if (state.charged > kRasterBudget) return state.fail();
    const uint64_t e = excess(bytes.capacity(), allowance), f = excess(wanted, allowance);
    if (f > e && kRasterBudget - state.charged < f - e) return state.fail();
    if (bytes.capacity() >= wanted) return true;
    try {
        std::vector<uint8_t> grown;
        grown.reserve(wanted);
        grown.assign(bytes.begin(), bytes.end());
        bytes.swap(grown);
    } catch (const std::bad_alloc&) { return state.fail(); } catch (const std::length_error&) {
        return state.fail();
    }
    // reserve may give more than was asked, and that surplus is charged as well.
    const uint64_t h = excess(bytes.capacity(), allowance);
    if (state.charged <= kRasterBudget && (h <= e || kRasterBudget - state.charged >= h - e)) {
        if (h > e) state.charged += h - e;
        return true;
    }
    std::vector<uint8_t>().swap(bytes);
    state.refund(e);
    return state.fail();
}

// The order of the appends is the layout: four doubles, ten 32-bit words and one 64-bit word make
// 32 + 40 + 8 = 80 bytes, which is kRasterHeaderSize. The status lands at offset 32 + 9 * 4 = 68,
// where compose_raster_section patches it.
void write_raster_section_header(std::vector<uint8_t>& bytes, const ViewportRasterTransform& t, int32_t display_mode,
                                 uint32_t status, uint64_t work_count) {
    append_f64(bytes, t.lo[0]);
    append_f64(bytes, t.lo[1]);
    append_f64(bytes, t.hi[0]);
    append_f64(bytes, t.hi[1]);
    append_u32(bytes, t.width);
    append_u32(bytes, t.height);
    append_u32(bytes, 4 * t.width);
    append_u32(bytes, 1);
    append_u32(bytes, 1);
    append_u32(bytes, 1);
    append_u32(bytes, t.content_width);
    append_u32(bytes, t.content_height);
    append_u32(bytes, uint32_t(display_mode));
    append_u32(bytes, status);
    append_u64(bytes, work_count);
}

bool assemble_raster_packet(ViewportRasterState& state, const std::vector<uint8_t>& section, uint64_t generation,
                            std::vector<uint8_t>& out) {
    const uint64_t total = kRasterFrameSize + section.size();
    // The allowance of 56 + 80 = 136 bytes is the size of a header-only packet, so the fallback
    // packet adds no charge. Reserving the total first also keeps the appends from reallocating
    // past the charged capacity.
    if (!reserve_budgeted(state, out, total, kRasterFrameSize + kRasterHeaderSize)) return false;
    out.clear();
    for (char c : {'T', 'S', 'L', 'V'}) out.push_back(uint8_t(c));
    append_u16(out, kViewportPacketVersion);
    append_u16(out, 0);
    append_u16(out, kViewportRasterPacket);
    append_u16(out, 0);
    append_u32(out, 1);
    append_u64(out, generation);
    append_u64(out, total);
    append_u32(out, kRasterSectionId);
    append_u32(out, 0);
    append_u64(out, kRasterFrameSize);
    append_u64(out, section.size());
    out.insert(out.end(), section.begin(), section.end());
    return true;
}

std::vector<uint8_t> compose_raster_section(ViewportRasterState& state, uint64_t generation, ErrorHandler& error) {
    const ViewportRasterTransform& t = *state.transform;
    std::vector<uint8_t> section;
    auto header_failed = [&] {
        set_raster_error(error, "Unable to allocate the viewport raster section header.");
        return std::vector<uint8_t>();
    };
    // A limit hit while drawing discards the partial picture.
    if (state.status != 0) {
        if (!header_only(state, section, state.status)) return header_failed();
    } else if (!raster_has_drawing(state)) {
        if (!header_only(state, section, kRasterEmpty)) return header_failed();
    } else {
        // Four samples per pixel at four bytes each: 100 by 50 pixels need 200 * 100 * 4 = 80000
        // bytes.
        const uint64_t rgba_bytes = state.samples_x * state.samples_y * 4;
        std::vector<uint8_t> rgba;
        bool have_rgba = state.charge(rgba_bytes);
        if (have_rgba) {
            try {
                rgba.assign(rgba_bytes, 0);
            } catch (const std::bad_alloc&) {
                state.refund(rgba_bytes);
                state.fail();
                have_rgba = false;
            }
        }
        const uint64_t pixels = uint64_t(t.width) * t.height;
        if (!have_rgba) {
            if (!header_only(state, section, kRasterFailure)) return header_failed();
        } else if (!reserve_budgeted(state, section, kRasterHeaderSize + 4 * pixels, kRasterHeaderSize)) {
            // The samples are freed before the bare header is tried; the failed reservation has
            // already set state.status.
            std::vector<uint8_t>().swap(rgba);
            state.refund(rgba_bytes);
            if (!header_only(state, section, state.status)) return header_failed();
        } else {
            compose_layers(state, rgba);
            write_raster_section_header(section, t, state.display_mode, kRasterComplete, state.work_count);
            const uint64_t row_bytes = state.samples_x * 4;
            bool any_alpha = false;
            for (uint64_t r = 0; r < t.height; ++r) {
                const uint8_t* top = rgba.data() + 2 * r * row_bytes;
                const uint8_t* bottom = top + row_bytes;
                for (uint64_t c = 0; c < t.width; ++c) {
                    for (int k = 0; k < 4; ++k) {
                        const uint32_t sum =
                            uint32_t(top[8 * c + k]) + top[8 * c + 4 + k] + bottom[8 * c + k] + bottom[8 * c + 4 + k];
                        // Adding 2 before the shift rounds to nearest: one sample of 255 among
                        // four gives 257 >> 2 = 64, and four give 1022 >> 2 = 255.
                        const uint8_t value = uint8_t((sum + 2) >> 2);
                        section.push_back(value);
                        if (k == 3 && value != 0) any_alpha = true;
                    }
                }
            }
            // With no visible pixel the section shrinks to its header, and the status at offset 68
            // is rewritten from complete to empty, low byte first.
            if (!any_alpha) {
                section.resize(kRasterHeaderSize);
                const uint32_t empty = kRasterEmpty;
                for (int k = 0; k < 4; ++k) section[68 + k] = uint8_t(empty >> (8 * k));
            }
            std::vector<uint8_t>().swap(rgba);
            state.refund(rgba_bytes);
        }
    }
    std::vector<uint8_t> packet;
    if (assemble_raster_packet(state, section, generation, packet)) return packet;
    // Section and packet could not both be held. Dropping the pixels returns their charge, and the
    // second attempt carries only a header with the status set by the failure.
    release_section(state, section);
    std::vector<uint8_t>().swap(packet);
    if (!header_only(state, section, state.status)) return header_failed();
    if (assemble_raster_packet(state, section, generation, packet)) return packet;
    set_raster_error(error, "Unable to allocate the viewport raster packet.");
    return {};
}

std::vector<uint8_t> build_raster_packet(const ViewportScene& scene, const ViewportRasterOptions& o,
                                         ErrorHandler& error) {
    if (!scene.check_validation(error)) return {};
    const ViewportRasterRequest& r = o.request;
    if (!(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1) && r.x0 < r.x1 &&
          r.y0 < r.y1)) {
        error.set_error("Viewport raster bounds must be finite and ordered.");
        return {};
    }
    if (!raster_dimensions_ok(r)) {
        error.set_error("Viewport raster dimensions are outside the supported range.");
        return {};
    }
    if (!(std::isfinite(r.dpr) && r.dpr > 0 && r.dpr <= 2.0)) {
        error.set_error("Viewport raster DPR must be finite and in (0, 2].");
        return {};
    }
    if (o.display_mode < 0 || o.display_mode >= 3) {
        error.set_error("Viewport raster display mode is invalid.");
        return {};
    }
    if (o.max_depth >= kRasterMaxDepth) {
        error.set_error("Viewport raster depth exceeds the supported range.");
        return {};
    }
    if (o.hidden_layers.size() > kRasterHiddenLayerLimit) {
        error.set_error("Viewport raster hidden layer count exceeds the supported range.");
        return {};
    }
    try {
        ViewportVisibility visibility;
        if (!build_visibility(scene, o.visibility, visibility, error)) return {};
        ViewportRasterTransform transform;
        if (!derive_raster_transform(r, transform, error)) return {};
        // init stores the addresses of the scene, visibility and transform, so they have to
        // outlive the state.
        ViewportRasterState state;
        state.init(scene, visibility, transform, o.display_mode, o.hidden_layers);
        state.rasterize_hierarchy(scene.top_cell, o.max_depth);
        // A failed validation while reading triangles or edges stops the drawing without setting a
        // status bit, so the scene is asked again here; otherwise a partial picture could go out
        // as complete.
        if (!scene.check_validation(error)) return {};
        return compose_raster_section(state, o.generation, error);
    } catch (const std::bad_alloc&) {
        set_raster_error(error, "Unable to allocate viewport raster storage.");
    } catch (const std::length_error&) {
        set_raster_error(error, "Viewport raster allocation exceeds the native container limit.");
    }
    return {};
}

}  // namespace rindle
