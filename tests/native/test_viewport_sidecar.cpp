// Sidecars written from a scene builder and opened again: block boundaries, grid sizes, lazy
// block validation states under threads, and the structural rules of the block checks, shown
// with copies whose bytes were changed and whose hashes were made right again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "viewport/scene_builder.h"
#include "viewport/sidecar_files.h"
#include "viewport/sidecar_format.h"
#include "viewport/sidecar_reader.h"
#include "viewport/sidecar_writer.h"

using namespace rindle;

namespace {

std::vector<Vector2i> box(long long x0, long long y0, long long x1, long long y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Offset of a section in a sidecar's bytes.
uint64_t section_offset(const std::vector<uint8_t>& bytes, int section) {
    return load_u64(bytes.data() + 40 + 24 * (section - 1) + 8);
}

void put_u64(std::vector<uint8_t>& bytes, uint64_t at, uint64_t v) { store_u64(bytes.data() + at, v); }

// Makes every block hash and the file hash right again after bytes were changed.
void rehash(std::vector<uint8_t>& bytes) {
    const uint8_t* d = bytes.data();
    const uint64_t meta = section_offset(bytes, 16);
    const uint64_t blocks = load_u64(d + meta + 24), cells = load_u64(d + meta + 32), lists = load_u64(d + meta + 40);
    const uint64_t first_block = meta + 176 + 136 * cells + 8 * lists;
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t r = first_block + 144 * b;
        const uint32_t kind = load_u32(d + r);
        const uint64_t at = section_offset(bytes, int(kind)) + load_u64(d + r + 8);
        put_u64(bytes, r + 136, fnv1a(kFnvOffsetBasis, d + at, load_u64(d + r + 16)));
    }
    uint64_t hash = fnv1a(kFnvOffsetBasis, d + 40, 384);
    for (int k : {1, 2, 3, 4, 7, 8, 16}) {
        const uint64_t length = load_u64(d + 40 + 24 * (k - 1) + 16);
        hash = fnv1a(hash, d + section_offset(bytes, k), length);
    }
    put_u64(bytes, 32, hash);
}

struct SidecarFixture : ::testing::Test {
    ErrorHandler error;
    ViewportSceneBuilder builder{nullptr, std::nullopt, error};
    std::string directory;
    std::string path;
    SourceIdentity identity{"/layouts/source.gds", 1234, 5678};

    void SetUp() override {
        char pattern[] = "/tmp/tessarindle-sidecar-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory = pattern;
        path = directory + "/scene.tsvs";
        layout::ExactRational one;
        one.numerator = 1;
        ASSERT_TRUE(builder.begin_library(one));
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Points in units of 1000 internal units, clear of the snapping grid.
    void polygon(uint64_t cell, std::vector<Vector2i> points, Layer layer = {1, 0}) {
        for (Vector2i& p : points) p = Vector2i{p[0] * 1000, p[1] * 1000};
        ASSERT_TRUE(builder.add_polygon(cell, false, layer, std::move(points), layout::LayoutRepetition{}, nullptr, 0));
    }

    // Builds, writes and opens the sidecar; the scene, or null.
    std::shared_ptr<ViewportScene> publish() {
        builder.finish();  // true would mean a cycle
        std::shared_ptr<ViewportScene> scene = builder.build_scene(false);
        EXPECT_TRUE(scene);
        if (!scene) return nullptr;
        EXPECT_TRUE(write_viewport_sidecar(builder, path, *scene, identity, std::nullopt, 99));
        return reopen();
    }

    std::shared_ptr<ViewportScene> reopen() {
        return open_viewport_sidecar(map_file_readonly(path), identity, std::nullopt, 99);
    }

    // A copy of the sidecar changed by `change` (hashes made right again), opened.
    template <class Change>
    std::shared_ptr<ViewportScene> damaged(Change change) {
        std::vector<uint8_t> bytes = read_file(path);
        change(bytes);
        rehash(bytes);
        write_file(path, bytes);
        return reopen();
    }
};

const SidecarBlock* block_of(const ViewportScene& scene, int kind, size_t k) {
    return scene.validation->tables[kind].at(k);
}

}  // namespace

TEST_F(SidecarFixture, GeometryBlocksEndWhenFullAndContinueTheCounters) {
    const long long per = static_cast<long long>(kSidecarBlockBytes / kGeometryRecordBytes);  // 27594 records
    builder.begin_cell("TOP");
    polygon(0, {{0, 0}, {30, 0}, {10, 20}});  // explicit
    for (long long k = 1; k < per + 1; ++k) polygon(0, box(10 * k, 0, 10 * k + 5, 5));
    auto scene = publish();
    ASSERT_TRUE(scene);
    const auto& blocks = scene->validation->tables[5];
    ASSERT_EQ(blocks.size(), 2u);
    const uint64_t n = uint64_t(per);
    EXPECT_EQ(blocks[0]->count, n);
    EXPECT_EQ(blocks[1]->count, 1u);
    EXPECT_EQ(blocks[1]->first, n);
    EXPECT_EQ(blocks[1]->offset, n * kGeometryRecordBytes);
    EXPECT_EQ(blocks[1]->start, blocks[0]->end);
    // Implicit rectangles, coordinates, rings, mesh vertices, triangles, edges before the record.
    EXPECT_EQ(blocks[0]->end,
              (std::array<uint64_t, 6>{n - 1, 3 + 4 * (n - 1), n, 3 + 4 * (n - 1), 1 + 2 * (n - 1), 3 + 4 * (n - 1)}));
    EXPECT_EQ(scene->mapped.implicit_count, n);
    EXPECT_EQ(scene->mapped.stored[0], 3u);

    const ViewportGeometry last = scene->geometry(n);
    EXPECT_EQ(block_of(*scene, 5, 0)->state.load(), 0);  // only the block read was checked
    EXPECT_EQ(block_of(*scene, 5, 1)->state.load(), 2);
    EXPECT_TRUE(last.implicit_rectangle);
    EXPECT_EQ(last.bounds.min_x, 10000 * per);
    EXPECT_EQ(scene->coordinate(last.coordinate_range.first + 2), (Vector2i{10000 * per + 5000, 5000}));
    EXPECT_EQ(scene->ring_end(last.ring_range.first), last.coordinate_range.first + 4);
    // The explicit triangle is stored: its entries are read from the mapping.
    EXPECT_EQ(scene->coordinate(2), (Vector2i{10000, 20000}));
    EXPECT_EQ(scene->ring_end(0), 3u);
    EXPECT_TRUE(sidecar_validation_ok(scene->validation.get()));
}

TEST_F(SidecarFixture, SixtyFiveGeometriesGetTwoBuckets) {
    builder.begin_cell("A");
    builder.begin_cell("B");
    // Extents no wider than high: the target bucket count decides the columns.
    for (long long k = 0; k < 64; ++k) polygon(0, box(10 * (k % 8), 10 * (k / 8), 10 * (k % 8) + 5, 10 * (k / 8) + 5));
    for (long long k = 0; k < 65; ++k) polygon(1, box(10 * (k % 8), 10 * (k / 8), 10 * (k % 8) + 5, 10 * (k / 8) + 5));
    ASSERT_TRUE(builder.add_reference(layout::LayoutPlacement{.cell = 0, .target = "B"}));
    auto scene = publish();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->cell_grids[0].bucket_count, 1u);
    EXPECT_EQ(scene->cell_grids[1].bucket_count, 2u);
    EXPECT_EQ(scene->cell_grids[1].columns * scene->cell_grids[1].rows, 2u);
    EXPECT_EQ(scene->cell_summaries[1].level, 1u);
    EXPECT_EQ(scene->hierarchy_depth, 1u);
    EXPECT_GE(scene->cell_grids[1].entry_count, 65u);
    for (uint64_t e = 0; e < scene->grid_entry_count(); ++e) scene->grid_entry(e);
    for (uint64_t b = 0; b < scene->bucket_head_count(); ++b) scene->bucket_head(b);
    EXPECT_TRUE(sidecar_validation_ok(scene->validation.get()));
}

TEST_F(SidecarFixture, TwoThreadsOnOneUncheckedBlockHashItOnce) {
    builder.begin_cell("TOP");
    for (long long k = 0; k < 2000; ++k) polygon(0, {{10 * k, 0}, {10 * k + 8, 0}, {10 * k + 4, 7}});
    auto scene = publish();
    ASSERT_TRUE(scene);
    const SidecarBlock* block = block_of(*scene, 9, 0);
    ASSERT_EQ(block->state.load(), 0);
    std::atomic<int> ready{0};
    bool results[2] = {false, false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < 2) {}
            results[t] = scene->validate_record(9, 0, uint64_t(t) * 100);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_EQ(block->state.load(), 2);
    EXPECT_EQ(scene->validation->blocks_hashed.load(), 1u);
    // A valid block costs no second check.
    EXPECT_TRUE(scene->validate_record(9, 0, 5999));
    EXPECT_EQ(scene->validation->blocks_hashed.load(), 1u);
}

TEST_F(SidecarFixture, LookupsOutsideTheBlocks) {
    builder.begin_cell("TOP");
    polygon(0, {{0, 0}, {30, 0}, {10, 20}});
    auto scene = publish();
    ASSERT_TRUE(scene);
    EXPECT_FALSE(scene->validate_record(0, 0, 0));
    EXPECT_FALSE(scene->validate_record(17, 0, 0));
    EXPECT_TRUE(sidecar_validation_ok(scene->validation.get()));
    EXPECT_TRUE(scene->validate_record(5, 0, 0));
    EXPECT_FALSE(scene->validate_record(5, 0, 1));  // past the last block
    EXPECT_FALSE(sidecar_validation_ok(scene->validation.get()));
    EXPECT_FALSE(scene->validate_record(5, 0, 0));  // sticky
    EXPECT_EQ(scene->geometry(0).source_type, kViewportPolygon);
    EXPECT_EQ(scene->geometry(0).bounds.max_x, 0);
    ErrorHandler report;
    EXPECT_FALSE(scene->check_validation(report));
    EXPECT_EQ(report.message, "Viewport scene sidecar validation failed.");
}

namespace {

// One shape of each table and a placement, so every block kind but explicit offsets exists.
void small_scene(SidecarFixture& f) {
    f.builder.begin_cell("TOP");
    f.builder.begin_cell("LEAF");
    f.polygon(0, box(0, 0, 100, 50));
    f.polygon(0, {{0, 0}, {40, 0}, {40, 40}, {20, 60}, {0, 40}}, {2, 0});
    f.polygon(1, box(0, 0, 10, 10));
    layout::LayoutPlacement p{.cell = 0, .target = "LEAF"};
    p.origin = {500000, 0};
    ASSERT_TRUE(f.builder.add_reference(p));
}

uint64_t geometry_at(const std::vector<uint8_t>& bytes, uint64_t index) {
    return section_offset(bytes, 5) + kGeometryRecordBytes * index;
}

}  // namespace

TEST_F(SidecarFixture, RehashedCopiesPassTheFileChecksAndFailTheirBlock) {
    small_scene(*this);
    ASSERT_TRUE(publish());
    const std::vector<uint8_t> intact = read_file(path);
    struct Case {
        const char* name;
        void (*change)(std::vector<uint8_t>&);
        int kind;       // block kind read afterwards
        uint64_t read;  // record read (geometry index for kind 5)
    };
    const Case cases[] = {
        {"corner codes 0 2 1 3",
         [](std::vector<uint8_t>& b) {
             const uint64_t r = geometry_at(b, 0) + 64;
             put_u64(b, r, (load_u64(b.data() + r) & ~uint64_t(0xFF)) | 0b11011000);
         },
         5, 0},
        {"geometry source type 4", [](std::vector<uint8_t>& b) { b[geometry_at(b, 1) + 16] = 4; }, 5, 1},
        {"geometry on a layer its cell lacks", [](std::vector<uint8_t>& b) { put_u64(b, geometry_at(b, 2) + 8, 1); }, 5,
         2},
        {"implicit count in the flags", [](std::vector<uint8_t>& b) { b[geometry_at(b, 1) + 20] = 0; }, 5, 0},
        {"placement scaling 0", [](std::vector<uint8_t>& b) { put_u64(b, section_offset(b, 6) + 40, 0); }, 6, 0},
        {"placement of a parent below its child",
         [](std::vector<uint8_t>& b) { put_u64(b, section_offset(b, 6) + 8, 0); }, 6, 0},
        {"ring end before its ring", [](std::vector<uint8_t>& b) { put_u64(b, section_offset(b, 10), 4); }, 10, 0},
        {"stored triangles past the table",
         [](std::vector<uint8_t>& b) { put_u64(b, geometry_at(b, 1) + 144, 1u << 20); }, 5, 1},
        {"mesh vertex not finite",
         [](std::vector<uint8_t>& b) { put_u64(b, section_offset(b, 11), 0x7FF0000000000000ull); }, 11, 0},
        {"bucket head outside its grid", [](std::vector<uint8_t>& b) { put_u64(b, section_offset(b, 15), 3); }, 15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, intact);
        auto scene = damaged(c.change);
        ASSERT_TRUE(scene);
        bool ok = true;
        if (c.kind == 5) ok = scene->geometry(c.read).cell == 0 && sidecar_validation_ok(scene->validation.get());
        else if (c.kind == 6)
            ok = scene->placement(0).child_cell == 1 && sidecar_validation_ok(scene->validation.get());
        else ok = scene->validate_record(c.kind, c.kind == 15 ? 1 : 0, c.read);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(sidecar_validation_ok(scene->validation.get()));
        EXPECT_EQ(scene->validation->tables[c.kind][0]->state.load(), 3);
    }
    // The intact file reads every table without a failure.
    write_file(path, intact);
    auto scene = reopen();
    ASSERT_TRUE(scene);
    for (uint64_t g = 0; g < scene->geometry_count(); ++g) scene->geometry(g);
    for (uint64_t i = 0; i < scene->coordinate_count(); ++i) scene->coordinate(i);
    for (uint64_t i = 0; i < scene->ring_end_count(); ++i) scene->ring_end(i);
    for (uint64_t i = 0; i < scene->triangle_count(); ++i) scene->triangle(i);
    for (uint64_t i = 0; i < scene->edge_count(); ++i) scene->edge(i);
    for (uint64_t i = 0; i < scene->mesh_vertex_count(); ++i) scene->vertex(i);
    for (uint64_t i = 0; i < scene->bucket_head_count(); ++i) scene->bucket_head(i);
    for (uint64_t i = 0; i < scene->grid_entry_count(); ++i) scene->grid_entry(i);
    EXPECT_EQ(scene->placement(0).child_cell, 1u);
    EXPECT_TRUE(sidecar_validation_ok(scene->validation.get()));
}

namespace {

// Records of several cells in one block of each kind, an empty cell between two with geometry:
// TOP (one shape) places A (two shapes) and EMPTY (none), which places B (two shapes).
void cells_in_one_block(SidecarFixture& f) {
    for (const char* name : {"TOP", "A", "EMPTY", "B"}) f.builder.begin_cell(name);
    f.polygon(0, box(0, 0, 10, 10));
    f.polygon(1, box(0, 0, 10, 10));
    f.polygon(1, box(20, 0, 30, 10));
    f.polygon(3, box(0, 0, 10, 10));
    f.polygon(3, box(0, 20, 10, 30));
    for (auto [parent, target] : {std::pair<uint64_t, const char*>{0, "A"}, {0, "EMPTY"}, {2, "B"}}) {
        layout::LayoutPlacement p{.cell = parent, .target = target};
        p.origin = {1000000 * int64_t(parent + 1), 0};
        ASSERT_TRUE(f.builder.add_reference(p));
    }
}

}  // namespace

// Each record belongs to the cell (or grid) whose range holds it, also at the boundaries between
// cells and past an empty cell: a record naming its neighbour fails its block.
TEST_F(SidecarFixture, RecordsAtCellBoundariesNameTheirOwnCell) {
    cells_in_one_block(*this);
    auto intact_scene = publish();
    ASSERT_TRUE(intact_scene);
    const ViewportScene& s = *intact_scene;
    ASSERT_EQ(s.cells.size(), 4u);
    ASSERT_EQ(s.cells[2].geometry_range.count, 0u);
    ASSERT_EQ(s.validation->tables[5].size(), 1u);
    ASSERT_EQ(s.cells[2].placement_range.count, 1u);
    const uint64_t a_first = s.cells[1].geometry_range.first, b_first = s.cells[3].geometry_range.first;
    ASSERT_EQ(b_first, a_first + 2);
    const uint64_t a_bucket = s.cell_grids[1].first_bucket, b_bucket = s.cell_grids[3].first_bucket;
    const uint64_t a_entry = s.cell_grids[1].first_entry, b_entry = s.cell_grids[3].first_entry;
    ASSERT_EQ(s.cell_grids[3].entry_count, 2u);
    ASSERT_EQ(s.grid_entry(b_entry + 1).next, b_entry);
    const uint64_t buckets = s.bucket_head_count();
    const std::vector<uint8_t> intact = read_file(path);
    intact_scene.reset();

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        std::function<bool(const ViewportScene&)> read;  // true when the read found nothing wrong
    };
    auto geometry_cell = [](uint64_t index, uint64_t cell) {
        return [=](std::vector<uint8_t>& b) { put_u64(b, geometry_at(b, index), cell); };
    };
    auto reads_geometry = [](uint64_t index) {
        return [=](const ViewportScene& scene) {
            scene.geometry(index);
            return sidecar_validation_ok(scene.validation.get());
        };
    };
    auto heads = [](std::vector<uint8_t>& b) { return section_offset(b, 15); };
    auto entries = [=](std::vector<uint8_t>& b) { return section_offset(b, 15) + 8 * buckets; };
    const Case cases[] = {
        {"first record of a cell names the cell before", geometry_cell(a_first, 0), reads_geometry(a_first)},
        {"last record of a cell names the next cell with geometry", geometry_cell(a_first + 1, 3),
         reads_geometry(a_first + 1)},
        {"first record after an empty cell names the cell before it", geometry_cell(b_first, 1),
         reads_geometry(b_first)},
        {"placement of an empty cell names the cell before it",
         [](std::vector<uint8_t>& b) { put_u64(b, section_offset(b, 6) + kPlacementRecordBytes * 2, 0); },
         [](const ViewportScene& scene) { return scene.placement(2).parent_cell == 2; }},
        {"a later rectangle's corner word differs from the valid one before",
         [=](std::vector<uint8_t>& b) {
             const uint64_t r = geometry_at(b, b_first) + 64;
             put_u64(b, r, (load_u64(b.data() + r) & ~uint64_t(0xFF)) | 0b11011000);
         },
         reads_geometry(0)},
        {"second row of a one-column grid out of reach",
         [](std::vector<uint8_t>& b) {
             const uint64_t at = section_offset(b, 6);
             b[at + 60] = 2;  // rows, a little-endian 32-bit word that held 1
             store_f64(b.data() + at + 128, 1e300);
         },
         [](const ViewportScene& scene) { return scene.placement(0).rows == 2; }},
        {"bucket head names an entry of the next grid",
         [=](std::vector<uint8_t>& b) { put_u64(b, heads(b) + 8 * a_bucket, b_entry); },
         [=](const ViewportScene& scene) { return scene.bucket_head(a_bucket) == b_entry; }},
        {"bucket head names an entry of the grid before",
         [=](std::vector<uint8_t>& b) { put_u64(b, heads(b) + 8 * b_bucket, a_entry + 1); },
         [=](const ViewportScene& scene) { return scene.bucket_head(b_bucket) == a_entry + 1; }},
        {"grid entry chains into the grid before",
         [=](std::vector<uint8_t>& b) { put_u64(b, entries(b) + 16 * (b_entry + 1) + 8, a_entry + 1); },
         [=](const ViewportScene& scene) {
             // The bucket heads are valid; the entries are another block.
             return scene.bucket_head(0) != kViewportNone && scene.grid_entry(b_entry + 1).next == a_entry + 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, intact);
        auto scene = damaged(c.change);
        ASSERT_TRUE(scene);
        EXPECT_FALSE(c.read(*scene));
        EXPECT_FALSE(sidecar_validation_ok(scene->validation.get()));
    }
    // The intact file reads every record of those tables without a failure.
    write_file(path, intact);
    auto scene = reopen();
    ASSERT_TRUE(scene);
    for (uint64_t g = 0; g < scene->geometry_count(); ++g)
        EXPECT_EQ(scene->geometry(g).cell, g == 0 ? 0u : g < b_first ? 1u : 3u);
    for (uint64_t p = 0; p < scene->placement_count(); ++p) scene->placement(p);
    for (uint64_t i = 0; i < scene->bucket_head_count(); ++i) scene->bucket_head(i);
    for (uint64_t i = 0; i < scene->grid_entry_count(); ++i) scene->grid_entry(i);
    EXPECT_EQ(scene->placement(2).parent_cell, 2u);
    EXPECT_TRUE(sidecar_validation_ok(scene->validation.get()));
}

// A block found valid vouches for its own records only: a record of the next block of the same
// table, read after it, is checked with that block.
TEST_F(SidecarFixture, AValidBlockVouchesOnlyForItsOwnRecords) {
    const long long per = static_cast<long long>(kSidecarBlockBytes / kGeometryRecordBytes);
    builder.begin_cell("TOP");
    for (long long k = 0; k < per + 2; ++k) polygon(0, box(10 * k, 0, 10 * k + 5, 5));
    ASSERT_TRUE(publish());
    const uint64_t n = uint64_t(per);
    auto scene = damaged([n](std::vector<uint8_t>& b) { b[geometry_at(b, n + 1) + 16] = 4; });
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->validation->tables[5].size(), 2u);
    EXPECT_TRUE(scene->validate_record(5, 0, 0));
    EXPECT_TRUE(scene->validate_record(5, 0, n - 1));
    EXPECT_EQ(block_of(*scene, 5, 1)->state.load(), 0);
    EXPECT_FALSE(scene->validate_record(5, 0, n));
    EXPECT_EQ(block_of(*scene, 5, 1)->state.load(), 3);
    EXPECT_FALSE(sidecar_validation_ok(scene->validation.get()));
    EXPECT_FALSE(scene->validate_record(5, 0, 0));  // the failure holds for the valid block too
}

// A block is checked whole whichever of its records is read first: a record near its end that
// breaks a rule, or a byte changed there without the hash made right again, fails the block when
// its first record is read, in each table whose blocks span many pieces of the check.
TEST_F(SidecarFixture, ChangesAtTheEndOfALongBlockFailItsFirstRecord) {
    builder.begin_cell("TOP");
    builder.begin_cell("LEAF");
    // Rectangles and pentagons by turns, each pentagon its own shape; every other rectangle is
    // drawn the other way round (another corner word).
    const long long shapes = 5000;
    for (long long k = 0; k < shapes; ++k) {
        const long long x = 100 * (k % 100), y = 100 * (k / 100);
        if (k % 4 == 0) polygon(1, box(x, y, x + 10, y + 10));
        else if (k % 4 == 2) polygon(1, {{x, y}, {x, y + 10}, {x + 10, y + 10}, {x + 10, y}});
        else polygon(1, {{x, y}, {x + 40, y}, {x + 40, y + 40}, {x + 20, y + 41 + k % 7}, {x, y + 40}});
    }
    for (long long k = 0; k < 500; ++k) {
        layout::LayoutPlacement p{.cell = 0, .target = "LEAF"};
        p.origin = {20000000 * (k + 1), 0};
        ASSERT_TRUE(builder.add_reference(p));
    }
    auto intact_scene = publish();
    ASSERT_TRUE(intact_scene);
    const ViewportScene& s = *intact_scene;
    const uint64_t geometries = s.geometry_count(), placements = s.placement_count();
    const uint64_t vertices = s.mapped.stored[2], entries = s.grid_entry_count(), buckets = s.bucket_head_count();
    // One block per table, each longer than the piece (64 KiB) a check hashes at once.
    for (int kind : {5, 6, 11}) {
        ASSERT_EQ(s.validation->tables[kind].size(), 1u);
        EXPECT_GT(s.validation->tables[kind][0]->length, 65536u);
    }
    ASSERT_EQ(s.validation->tables[15].back()->count, entries);
    ASSERT_GT(16 * entries, 65536u);
    ASSERT_GE(entries, geometries + 2);  // shapes that span buckets have several entries
    const std::vector<uint8_t> intact = read_file(path);
    intact_scene.reset();

    auto geometry = [](const std::vector<uint8_t>& b, uint64_t g) { return geometry_at(b, g); };
    auto placement = [](const std::vector<uint8_t>& b, uint64_t p) {
        return section_offset(b, 6) + kPlacementRecordBytes * p;
    };
    auto entry = [buckets](const std::vector<uint8_t>& b, uint64_t e) {
        return section_offset(b, 15) + 8 * buckets + 16 * e;
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        bool rehashed;
        int kind, subkind;
    };
    const Case cases[] = {
        {"last geometry of source type 4", [&](auto& b) { b[geometry(b, geometries - 1) + 16] = 4; }, true, 5, 0},
        {"last geometry's source tag", [&](auto& b) { b[geometry(b, geometries - 1) + 136] ^= 1; }, false, 5, 0},
        {"last placement of scaling 0", [&](auto& b) { put_u64(b, placement(b, placements - 1) + 40, 0); }, true, 6, 0},
        {"last placement's source tag", [&](auto& b) { b[placement(b, placements - 1) + 152] ^= 1; }, false, 6, 0},
        {"last mesh vertex not finite",
         [&](auto& b) { put_u64(b, section_offset(b, 11) + 16 * vertices - 8, 0x7FF0000000000000ull); }, true, 11, 0},
        {"last mesh vertex moved", [&](auto& b) { b[section_offset(b, 11) + 16 * vertices - 1] ^= 1; }, false, 11, 0},
        {"last grid entry names a record past its cell",
         [&](auto& b) { put_u64(b, section_offset(b, 15) + 8 * buckets + 16 * (entries - 1), geometries); }, true, 15,
         2},
        {"last grid entry's next", [&](auto& b) { b[section_offset(b, 15) + 8 * buckets + 16 * entries - 1] ^= 1; },
         false, 15, 2},
        {"last rectangle's corner word 0 2 1 3, after rectangles of two valid words",
         [&](auto& b) {
             const uint64_t r = geometry(b, geometries - 2) + 64;
             put_u64(b, r, (load_u64(b.data() + r) & ~uint64_t(0xFF)) | 0b11011000);
         },
         true, 5, 0},
        {"last grid entry names a record before its cell's last",
         [&](auto& b) { put_u64(b, entry(b, entries - 1), geometries - 2); }, true, 15, 2},
        {"a grid entry near the end names the record past its cell, the next one the last again",
         [&](auto& b) {
             // Records in order, one more per entry up to the last, so that the other rules hold.
             for (uint64_t e = 0; e < entries; ++e) put_u64(b, entry(b, e), std::min(e, geometries - 1));
             put_u64(b, entry(b, entries - 2), geometries);
         },
         true, 15, 2},
        {"first grid entry names its cell's second record", [&](auto& b) { put_u64(b, entry(b, 0), 1); }, true, 15, 2},
        {"a grid entry in the middle skips a record",
         [&](auto& b) { put_u64(b, entry(b, entries / 2), load_u64(b.data() + entry(b, entries / 2 - 1)) + 2); }, true,
         15, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = intact;
        c.change(bytes);
        ASSERT_NE(bytes, intact);
        if (c.rehashed) rehash(bytes);
        write_file(path, bytes);
        auto scene = reopen();
        ASSERT_TRUE(scene);
        EXPECT_FALSE(scene->validate_record(c.kind, c.subkind, 0));
        EXPECT_EQ(scene->validation->tables[c.kind].back()->state.load(), 3);
        EXPECT_FALSE(sidecar_validation_ok(scene->validation.get()));
    }
    write_file(path, intact);
    auto scene = reopen();
    ASSERT_TRUE(scene);
    for (auto [kind, subkind] : {std::pair{5, 0}, {6, 0}, {11, 0}, {15, 1}, {15, 2}})
        EXPECT_TRUE(scene->validate_record(kind, subkind, 0));
    EXPECT_EQ(scene->geometry(geometries - 1).cell, 1u);
    EXPECT_EQ(scene->placement(placements - 1).child_cell, 1u);
    EXPECT_TRUE(sidecar_validation_ok(scene->validation.get()));
}

// A thread remembers the block it last found valid: that block vouches for the records of its own
// scene only, not for those of another scene read on the same thread, open or opened after the first
// was let go, nor for the same records in a damaged copy of the file.
TEST_F(SidecarFixture, AValidBlockOfOneSceneVouchesForNoOther) {
    builder.begin_cell("TOP");
    for (long long k = 0; k < 4; ++k) polygon(0, box(10 * k, 0, 10 * k + 5, 5));
    auto intact = publish();
    ASSERT_TRUE(intact);
    std::vector<uint8_t> bytes = read_file(path);
    bytes[geometry_at(bytes, 1) + 16] = 4;  // a source type out of range
    rehash(bytes);
    path = directory + "/damaged.tsvs";
    write_file(path, bytes);

    for (bool intact_kept : {true, false}) {
        SCOPED_TRACE(intact_kept);
        ASSERT_TRUE(intact->validate_record(5, 0, 1));
        auto damaged_scene = reopen();
        ASSERT_TRUE(damaged_scene);
        if (!intact_kept) intact.reset();
        EXPECT_FALSE(damaged_scene->validate_record(5, 0, 1));
        EXPECT_FALSE(sidecar_validation_ok(damaged_scene->validation.get()));
        if (!intact_kept) break;
        // The intact scene's records stay valid after the damaged one failed.
        EXPECT_TRUE(intact->validate_record(5, 0, 2));
        EXPECT_EQ(intact->geometry(1).cell, 0u);
        EXPECT_TRUE(sidecar_validation_ok(intact->validation.get()));
    }
}

TEST_F(SidecarFixture, MovedShapesStoreTheirTrianglesOnceAndReadThemAsTheirOwn) {
    const std::vector<Vector2i> pentagon{{0, 0}, {40, 0}, {40, 40}, {20, 60}, {0, 40}};
    auto at = [&](long long dx, long long dy) {
        std::vector<Vector2i> moved = pentagon;
        for (Vector2i& p : moved) p = Vector2i{p[0] + dx, p[1] + dy};
        return moved;
    };
    builder.begin_cell("TOP");
    builder.begin_cell("LEAF");
    polygon(0, at(0, 0));
    polygon(0, {{0, 0}, {40, 0}, {40, 40}, {20, 61}, {0, 40}});  // not a moved pentagon
    polygon(0, at(100, 0), {2, 0});                              // moved, on another layer
    polygon(0, at(-50, 300));
    polygon(1, at(7, 7));  // another cell triangulates its own
    ASSERT_TRUE(builder.add_reference(layout::LayoutPlacement{.cell = 0, .target = "LEAF"}));
    auto scene = publish();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->mapped.full[3], 5u * 3u);
    EXPECT_EQ(scene->mapped.stored[3], 3u * 3u);
    // Each record reads triangles on its own mesh vertices, the moved ones those of the first.
    std::vector<std::vector<ViewportTriangle>> local;
    for (uint64_t i = 0; i < scene->geometry_count(); ++i) {
        const ViewportGeometry g = scene->geometry(i);
        std::vector<ViewportTriangle>& own = local.emplace_back();
        for (uint64_t t = 0; t < g.triangle_range.count; ++t) {
            ViewportTriangle tri = scene->triangle(g.triangle_range.first + t);
            for (uint64_t& k : tri) {
                EXPECT_GE(k, g.mesh_vertex_range.first);
                EXPECT_LT(k - g.mesh_vertex_range.first, g.mesh_vertex_range.count);
                k -= g.mesh_vertex_range.first;
            }
            own.push_back(tri);
        }
        EXPECT_EQ(own.size(), 3u);
    }
    EXPECT_EQ(local[2], local[0]);
    EXPECT_EQ(local[3], local[0]);
    EXPECT_EQ(scene->geometry(2).stored_triangles, scene->geometry(0).stored_triangles);
    EXPECT_NE(scene->geometry(4).stored_triangles, scene->geometry(0).stored_triangles);
    EXPECT_TRUE(sidecar_validation_ok(scene->validation.get()));

    // A stored triangle naming a vertex past the mesh of a record that reads it fails that read;
    // its block itself stays valid, since other records may read it.
    auto broken = damaged([](std::vector<uint8_t>& b) { put_u64(b, section_offset(b, 12) + 8, 5); });
    ASSERT_TRUE(broken);
    const ViewportGeometry moved = broken->geometry(3);
    EXPECT_EQ(broken->triangle(moved.triangle_range.first), (ViewportTriangle{0, 0, 0}));
    EXPECT_FALSE(sidecar_validation_ok(broken->validation.get()));
    EXPECT_EQ(broken->validation->tables[12][0]->state.load(), 2);
}

TEST_F(SidecarFixture, MetadataChecksAtOpen) {
    small_scene(*this);
    ASSERT_TRUE(publish());
    const std::vector<uint8_t> intact = read_file(path);
    auto meta = [](const std::vector<uint8_t>& b) { return section_offset(b, 16); };
    struct Case {
        const char* name;
        void (*change)(std::vector<uint8_t>&);
    };
    static decltype(meta) m = meta;
    const Case cases[] = {
        {"cell without a layer list", [](std::vector<uint8_t>& b) { put_u64(b, m(b) + 176 + 136 + 80, 0); }},
        {"layer runs below the list length", [](std::vector<uint8_t>& b) { put_u64(b, m(b) + 176 + 64, 0); }},
        {"overflow head one past the entries",
         [](std::vector<uint8_t>& b) { put_u64(b, m(b) + 176 + 128, load_u64(b.data() + m(b) + 176 + 120)); }},
        {"bucket count not columns times rows", [](std::vector<uint8_t>& b) { put_u64(b, m(b) + 176 + 104, 5); }},
        {"level of a cell beyond the cell count", [](std::vector<uint8_t>& b) { put_u64(b, m(b) + 176 + 40, 2); }},
        {"block of kind 7",
         [](std::vector<uint8_t>& b) {
             const uint64_t blocks = m(b) + 176 + 136 * 2 + 8 * load_u64(b.data() + m(b) + 40);
             b[blocks] = 7;
         }},
        {"kind 15 with subkind 0",
         [](std::vector<uint8_t>& b) {
             const uint64_t count = load_u64(b.data() + m(b) + 24);
             const uint64_t blocks = m(b) + 176 + 136 * 2 + 8 * load_u64(b.data() + m(b) + 40);
             for (uint64_t k = 0; k < count; ++k)
                 if (b[blocks + 144 * k] == 15) b[blocks + 144 * k + 4] = 0;
         }},
        {"more stored triangles than triangles",
         [](std::vector<uint8_t>& b) { put_u64(b, m(b) + 120, load_u64(b.data() + m(b) + 112) + 1); }},
        {"kind 5 counters not continued",
         [](std::vector<uint8_t>& b) {
             const uint64_t blocks = m(b) + 176 + 136 * 2 + 8 * load_u64(b.data() + m(b) + 40);
             put_u64(b, blocks + 40, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, intact);
        EXPECT_FALSE(damaged(c.change));
    }
    write_file(path, intact);
    EXPECT_TRUE(reopen());
}

TEST_F(SidecarFixture, AnEntryBlockContinuingAChainChecksThePreviousBlockFirst) {
    // One grid entry per small rectangle: more than 262,144 entries, two entry blocks.
    builder.begin_cell("TOP");
    const long long n = 262200;
    for (long long k = 0; k < n; ++k) {
        const long long x = (k % 512) * 100, y = (k / 512) * 100;
        polygon(0, box(x, y, x + 10, y + 10));
    }
    auto scene = publish();
    ASSERT_TRUE(scene);
    ASSERT_GT(scene->grid_entry_count(), 262144u);
    std::vector<const SidecarBlock*> entries;
    for (const SidecarBlock* b : scene->validation->tables[15])
        if (b->subkind == 2) entries.push_back(b);
    ASSERT_GE(entries.size(), 2u);
    const ViewportGridEntry entry = scene->grid_entry(262144);
    EXPECT_TRUE(sidecar_validation_ok(scene->validation.get()));
    EXPECT_LT(entry.geometry, uint64_t(n));
    EXPECT_EQ(entries[0]->state.load(), 2);
    EXPECT_EQ(entries[1]->state.load(), 2);
    // The block of a record, as a reader may keep it: grid entries in their own numbering (after
    // the bucket heads in the blocks' index space), bucket heads and geometry in theirs.
    ViewportRange block;
    ASSERT_TRUE(scene->validate_block(15, 2, 262144, block));
    EXPECT_EQ(block.first, 262144u);
    EXPECT_EQ(block.count, entries[1]->count);
    ASSERT_TRUE(scene->validate_block(15, 2, 262143, block));
    EXPECT_EQ(block.first, 0u);
    EXPECT_EQ(block.count, 262144u);
    ASSERT_TRUE(scene->validate_block(15, 1, 0, block));
    EXPECT_EQ(block.first, 0u);
    EXPECT_EQ(block.count, scene->validation->tables[15][0]->count);
    ASSERT_TRUE(scene->validate_block(5, 0, uint64_t(n) - 1, block));
    EXPECT_EQ(block.first + block.count, uint64_t(n));
    EXPECT_FALSE(scene->validate_block(17, 0, 0, block));
    EXPECT_TRUE(sidecar_validation_ok(scene->validation.get()));
}

// Grid entries are read at their place after the bucket heads: a file whose bucket-head blocks run
// on past the heads, and whose entry blocks begin that much later, would have its entry blocks
// checked on other bytes than the entries read at their indices. Here the first cell's one entry
// gives way to a head, so the entry block holds the later entries intact and passes its own check,
// while entry 1 would be read half from the first entry's bytes.
TEST_F(SidecarFixture, EntryBlocksBeginWhereTheBucketHeadsEnd) {
    builder.begin_cell("TOP");
    builder.begin_cell("LEAF");
    polygon(0, box(0, 0, 10, 10));
    for (long long k = 0; k < 3; ++k) polygon(1, box(20 * k, 0, 20 * k + 10, 10));
    layout::LayoutPlacement p{.cell = 0, .target = "LEAF"};
    p.origin = {500000, 0};
    ASSERT_TRUE(builder.add_reference(p));
    auto intact_scene = publish();
    ASSERT_TRUE(intact_scene);
    const uint64_t buckets = intact_scene->bucket_head_count(), entries = intact_scene->grid_entry_count();
    ASSERT_EQ(intact_scene->cell_grids[0].entry_count, 1u);  // entry 1 begins the next chain
    ASSERT_EQ(intact_scene->validation->tables[15].size(), 2u);
    EXPECT_TRUE(intact_scene->validate_record(15, 2, 1));
    EXPECT_EQ(intact_scene->grid_entry(1).geometry, intact_scene->cells[1].geometry_range.first);
    const std::vector<uint8_t> intact = read_file(path);
    intact_scene.reset();

    std::vector<uint8_t> bytes = intact;
    // The first entry's geometry word dropped: one bucket-head record more, one entry record less.
    const uint64_t heads_end = section_offset(bytes, 15) + 8 * buckets;
    bytes.erase(bytes.begin() + std::ptrdiff_t(heads_end), bytes.begin() + std::ptrdiff_t(heads_end + 8));
    put_u64(bytes, 24, bytes.size());
    put_u64(bytes, 40 + 24 * 14 + 16, 8 * buckets + 16 * entries - 8);
    put_u64(bytes, 40 + 24 * 15 + 8, section_offset(bytes, 16) - 8);
    const uint64_t meta = section_offset(bytes, 16);
    const uint64_t blocks =
        meta + 176 + 136 * load_u64(bytes.data() + meta + 32) + 8 * load_u64(bytes.data() + meta + 40);
    for (uint64_t r = blocks; r < blocks + 144 * load_u64(bytes.data() + meta + 24); r += 144) {
        if (load_u32(bytes.data() + r) != 15) continue;
        const bool heads = load_u32(bytes.data() + r + 4) == 1;
        if (!heads) put_u64(bytes, r + 8, load_u64(bytes.data() + r + 8) + 8);        // offset
        put_u64(bytes, r + 16, load_u64(bytes.data() + r + 16) + (heads ? 8 : -16));  // length
        if (!heads) put_u64(bytes, r + 24, load_u64(bytes.data() + r + 24) + 1);      // first
        put_u64(bytes, r + 32, load_u64(bytes.data() + r + 32) + (heads ? 1 : -1));   // count
    }
    rehash(bytes);
    write_file(path, bytes);
    EXPECT_FALSE(reopen());
    write_file(path, intact);
    EXPECT_TRUE(reopen());
}

TEST_F(SidecarFixture, WriterRefusesBadHierarchiesWithoutAFile) {
    builder.begin_cell("TOP");
    builder.begin_cell("LEAF");
    polygon(1, box(0, 0, 10, 10));
    ASSERT_TRUE(builder.add_reference(layout::LayoutPlacement{.cell = 0, .target = "LEAF"}));
    builder.finish();
    std::shared_ptr<ViewportScene> scene = builder.build_scene(false);
    ASSERT_TRUE(scene);
    for (uint64_t child : {uint64_t(2), uint64_t(0)}) {  // not a cell; a cycle through the top cell
        ViewportScene bad = *scene;
        bad.placements[0].child_cell = child;
        if (child == 0) bad.placements[0].parent_cell = 0;
        EXPECT_FALSE(write_viewport_sidecar(builder, path, bad, identity, std::nullopt, 99));
        EXPECT_TRUE(std::filesystem::is_empty(directory));
    }
    EXPECT_TRUE(write_viewport_sidecar(builder, path, *scene, identity, std::nullopt, 99));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto opened = reopen();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->geometry(opened->geometry_count()).bounds.max_x, 0);  // the neutral record
    EXPECT_FALSE(sidecar_validation_ok(opened->validation.get()));
}

TEST(GeometrySlots, LaterCellsMayStillFit) {
    std::vector<ViewportCell> cells(5);
    const uint64_t sizes[5] = {8000000, 8000000, 8000000, 8000000, 1000000};
    assign_slots_in_order(cells, [&](uint64_t k, uint64_t& bytes) {
        bytes = sizes[k];
        return true;
    });
    std::vector<int64_t> slots;
    for (const ViewportCell& c : cells) slots.push_back(c.geometry_slot);
    EXPECT_EQ(slots, (std::vector<int64_t>{0, 1, 2, -1, 3}));
}
