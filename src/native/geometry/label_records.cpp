// Object-file record of Label (type version 0): a flag byte tells which optional fields follow.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/properties.h"
#include "core/tsr_stream.h"
#include "geometry/label.h"

namespace rindle {

namespace {

// These bits are stored in files, so each must keep its meaning: 5 marks an origin and a scaling.
enum LabelFlags : uint8_t { kOrigin = 1, kRotation = 2, kScaling = 4, kReflection = 8 };

// The order of writes is a contract with label_from_tsr: header, flags, text, optional fields,
// anchor. A change here needs the same change there.
bool label_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Label>& label, ErrorHandler& error) {
    stream.write_type_header(out, *label, 0, error);
    uint8_t flags = 0;
    // One nonzero coordinate stores both, so (0, 5) writes two integers.
    if (label->origin[0] != 0 || label->origin[1] != 0) flags |= kOrigin;
    if (label->rotation != 0) flags |= kRotation;  // NaN counts as set
    if (label->scaling != 1) flags |= kScaling;
    if (label->x_reflection) flags |= kReflection;
    write_tsr_byte(out, flags);
    write_tsr_string(out, label->text);
    if (flags & kOrigin) {
        write_tsr_int(out, label->origin[0]);
        write_tsr_int(out, label->origin[1]);
    }
    if (flags & kRotation) write_tsr_double(out, label->rotation);
    if (flags & kScaling) write_tsr_double(out, label->scaling);
    write_tsr_byte(out, static_cast<uint8_t>(label->anchor));
    return true;
}

// Fields whose flag is clear keep Label's defaults (origin zero, rotation 0, scaling 1), the same
// values the writer leaves out; changing one of those defaults would change what stored records
// mean.
std::shared_ptr<Label> label_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Label, 0, properties, error)) return nullptr;
    uint8_t flags = stream.read_byte();
    auto label = std::make_shared<Label>(read_tsr_string(stream));
    if (flags & kOrigin) {
        label->origin[0] = stream.read_int();
        label->origin[1] = stream.read_int();
    }
    if (flags & kRotation) label->rotation = stream.read_double();
    if (flags & kScaling) label->scaling = stream.read_double();
    label->x_reflection = (flags & kReflection) != 0;
    // Kept as read, even for a code outside the anchor table, which label_to_json then writes as
    // NW.
    label->anchor = static_cast<LabelAnchor>(stream.read_byte());
    label->properties = properties;
    return label;
}

// A namespace-scope object, so its constructor runs during static initialisation, with no explicit
// call here.
RecordRegistration<Label> records({.kind = ObjectKind::Label,
                                   .to_tsr = label_to_tsr,
                                   .from_tsr = label_from_tsr,
                                   .to_json = label_to_json,
                                   .from_json = label_from_json,
                                   .json_rewritable = true});

}  // namespace

}  // namespace rindle
