#pragma once
// One registry of object-file records: each class registers the writer and reader of its
// record from its own source file, so adding a class touches no shared list.
//
//     bool circle_to_tsr(TsrStream&, std::ostream&, const std::shared_ptr<Circle>&, ErrorHandler&);
//     std::shared_ptr<Circle> circle_from_tsr(TsrStream&, ErrorHandler&);
//     TsrRecordRegistration<Circle> circle_record(ObjectKind::Circle, circle_to_tsr, circle_from_tsr);
//
// Writers are chosen by the kind of the object being stored; `read_object<T>` uses the reader
// registered for T (a class registered for one kind, or a family reader that peeks the tag).
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class TsrStream;

// A writer returns false when the record could not be produced (its reason is in the status
// record or, for Python-backed values, in the pending Python exception).
using TsrWriter = std::function<bool(TsrStream&, std::ostream&, const std::shared_ptr<BaseType>&, ErrorHandler&)>;
using TsrReader = std::function<std::shared_ptr<BaseType>(TsrStream&, ErrorHandler&)>;
// Name and version of a stored object, for listing a file's components and technologies.
using TsrIdentity = std::pair<std::string, std::string> (*)(const BaseType&);

struct TsrRecordType {
    TsrWriter writer;
    TsrReader reader;
    TsrIdentity identity = nullptr;
};

// Null when no class has registered the kind.
const TsrRecordType* find_tsr_record(uint8_t kind);
const TsrReader* find_tsr_reader(const std::type_info& type);

void register_tsr_record(ObjectKind kind, const std::type_info& type, TsrWriter writer, TsrReader reader);
void register_tsr_family_reader(const std::type_info& type, TsrReader reader);
void register_tsr_identity(ObjectKind kind, TsrIdentity identity);
// The name and version registered for the object's kind; empty for kinds without an identity.
std::pair<std::string, std::string> tsr_identity(const BaseType& object);

template <class T>
struct TsrRecordRegistration {
    using Writer = bool (*)(TsrStream&, std::ostream&, const std::shared_ptr<T>&, ErrorHandler&);
    using Reader = std::shared_ptr<T> (*)(TsrStream&, ErrorHandler&);
    TsrRecordRegistration(ObjectKind kind, Writer writer, Reader reader) {
        register_tsr_record(
            kind, typeid(T),
            [writer](TsrStream& stream, std::ostream& out, const std::shared_ptr<BaseType>& object,
                     ErrorHandler& error) { return writer(stream, out, std::static_pointer_cast<T>(object), error); },
            [reader](TsrStream& stream, ErrorHandler& error) -> std::shared_ptr<BaseType> {
                return reader(stream, error);
            });
    }
};

// Readers of polymorphic references (a 2D structure, a 3D structure, a 3D port).
template <class T>
struct TsrFamilyReaderRegistration {
    using Reader = std::shared_ptr<T> (*)(TsrStream&, ErrorHandler&);
    explicit TsrFamilyReaderRegistration(Reader reader) {
        register_tsr_family_reader(typeid(T),
                                   [reader](TsrStream& stream, ErrorHandler& error) -> std::shared_ptr<BaseType> {
                                       return reader(stream, error);
                                   });
    }
};

struct TsrIdentityRegistration {
    TsrIdentityRegistration(ObjectKind kind, TsrIdentity identity) { register_tsr_identity(kind, identity); }
};

}  // namespace rindle
