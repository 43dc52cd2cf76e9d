// Object-file record of Reference (type version 0): a flag byte telling which of the optional
// items follow, the location of the placed component, then origin, rotation, scaling, the
// repetition and the update dictionaries, each only when it differs from its default.
#include <ostream>

#include <nlohmann/json.hpp>

#include "component/component.h"
#include "component/component_records.h"
#include "component/reference.h"
#include "component/update_kwargs.h"
#include "core/config.h"
#include "core/properties.h"
#include "core/tsr_stream.h"

namespace rindle {

namespace {

// The numbers are bits of a byte stored in each record, so changing or reusing one changes how
// existing records are read. A reference at (5, 0) with reflection and everything else default
// gives 1 + 8 = 9. The reflection has no item of its own: its bit is the whole value.
enum ReferenceFlags : uint8_t {
    kHasOrigin = 1,
    kHasRotation = 2,
    kHasScaling = 4,
    kReflected = 8,
    kHasRepetition = 16,
    kHasUpdateKwargs = 32,
};

constexpr uint8_t kReferenceTsrVersion = 0;

uint8_t reference_flags(const Reference& reference) {
    uint8_t flags = 0;
    // One nonzero coordinate is enough, because the origin is written and read as a pair.
    if (reference.origin[0] != 0 || reference.origin[1] != 0) flags |= kHasOrigin;
    // A NaN differs from its default and is written.
    if (!(reference.rotation == 0)) flags |= kHasRotation;
    if (!(reference.scaling == 1)) flags |= kHasScaling;
    if (reference.x_reflection) flags |= kReflected;
    // The test is on the number of copies, so a repetition without any copy is written too, while
    // for a single copy the spacing is left out and reads back as the default.
    if (reference.repetition.count() != 1) flags |= kHasRepetition;
    if (reference.update_kwargs) flags |= kHasUpdateKwargs;
    return flags;
}

// Items go out in the order in which reference_from_tsr takes them in, and nothing but the flag
// byte marks their presence, so a change of order or condition here must be made there as well.
bool reference_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Reference>& object,
                      ErrorHandler& error) {
    const Reference& reference = *object;
    stream.write_type_header(out, reference, kReferenceTsrVersion, error);
    const uint8_t flags = reference_flags(reference);
    write_tsr_byte(out, flags);
    const uint64_t location = stream.write_object(reference.component, false, error);
    // Location 0 stands for a failed write of the component; the general message is set only when
    // no more precise one was recorded.
    if (location == 0) {
        if (!error.has_error()) error.set_error("Error in object serialization.");
        return false;
    }
    write_tsr_uint(out, location);
    if (flags & kHasOrigin) {
        write_tsr_int(out, reference.origin[0]);
        write_tsr_int(out, reference.origin[1]);
    }
    if (flags & kHasRotation) write_tsr_double(out, reference.rotation);
    if (flags & kHasScaling) write_tsr_double(out, reference.scaling);
    if (flags & kHasRepetition) {
        write_tsr_uint(out, reference.repetition.columns);
        write_tsr_uint(out, reference.repetition.rows);
        write_tsr_int(out, reference.repetition.spacing[0]);
        write_tsr_int(out, reference.repetition.spacing[1]);
    }
    // The dictionaries come last and write their own record, whose success decides that of the
    // whole.
    if (flags & kHasUpdateKwargs) return reference.update_kwargs->write_tsr(out, stream, error);
    return true;
}

std::shared_ptr<Reference> reference_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Reference, kReferenceTsrVersion, properties, error)) return nullptr;
    const uint8_t flags = stream.read_byte();
    auto component = stream.read_object<Component>(stream.read_uint(), true, "Component", error);
    if (!component) {
        if (!error.has_error()) error.set_error("Component not found in tsr stream: corrupted or invalid file.");
        return nullptr;
    }
    // Items whose bit is clear take the values reference_flags compares against; the two sets of
    // defaults must stay the same, or a left-out item would read back changed.
    Vector2i origin{};
    if (flags & kHasOrigin) {
        origin[0] = stream.read_int();
        origin[1] = stream.read_int();
    }
    const double rotation = (flags & kHasRotation) ? stream.read_double() : 0.0;
    const double scaling = (flags & kHasScaling) ? stream.read_double() : 1.0;
    Repetition repetition;
    if (flags & kHasRepetition) {
        repetition.columns = stream.read_uint32();
        repetition.rows = stream.read_uint32();
        repetition.spacing[0] = stream.read_int();
        repetition.spacing[1] = stream.read_int();
    }
    auto reference = std::make_shared<Reference>(std::move(component), origin, rotation, scaling,
                                                 (flags & kReflected) != 0, repetition);
    reference->properties = std::move(properties);
    if (flags & kHasUpdateKwargs) {
        // The dictionaries can be read only through a prototype held in the configuration. Without
        // it the read fails as a whole instead of giving a reference that lacks its dictionaries.
        const auto& prototype = config.prototypes.update_kwargs;
        if (!prototype) {
            error.set_error("Update dictionaries cannot be read without the Python module.");
            return nullptr;
        }
        reference->update_kwargs = prototype->read_tsr(stream, error);
        if (!reference->update_kwargs) {
            if (!error.has_error()) error.set_error("Error parsing reference's update kwargs.");
            return nullptr;
        }
    }
    return reference;
}

RecordRegistration<Reference> records({.kind = ObjectKind::Reference,
                                       .to_tsr = reference_to_tsr,
                                       .from_tsr = reference_from_tsr,
                                       .to_json = reference_to_json,
                                       .from_json = reference_from_json});

}  // namespace

}  // namespace rindle
