#pragma once
// One JSON document holding a graph of core objects, each once under its identifier text.
// Records of single classes include this header and register themselves (record_registry.h).
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"
#include "core/json_values.h"
#include "core/record_registry.h"
#include "core/replacing_file.h"

namespace rindle {

// The objects of a store by identifier text, as a store hands them out when it closes; the
// texts lie in the store and stay valid while it lives.
using StoredObjects = std::vector<std::pair<std::string_view, std::shared_ptr<BaseType>>>;

class Store : public BaseType {
public:
    static constexpr int kRead = 0;
    static constexpr int kWrite = 1;

    // Over a stream (shared with the caller); mode kRead reads the document at once.
    Store(std::shared_ptr<std::iostream> stream, int mode, ErrorHandler& error);
    // Over a file that the store opens itself; for writing, the file at the name is replaced when
    // the store closes without an error, and left as it was otherwise.
    Store(const std::string& filename, int mode, ErrorHandler& error);
    // Dependency collection: writers run, but no text is made or written.
    explicit Store(ErrorHandler& error);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // A store that was never closed is discarded: nothing is written.
    ~Store() override;

    // Registers an object (and, through its writer, the components and technologies it
    // refers to); returns its identifier text, empty for a null object.
    // The object is written with the records of its kind.
    template <class T>
    std::string add_object(const std::shared_ptr<T>& object, bool top_level, ErrorHandler& error) {
        return add_record(std::shared_ptr<BaseType>(object), top_level, error);
    }

    // The object stored under an identifier, read with the records of the class T and built
    // once per store; null after a failure, and null without an error when the object built
    // there earlier is not a T.
    template <class T>
    std::shared_ptr<T> get_object(const std::string& id, bool required, const char* description, ErrorHandler& error) {
        return std::dynamic_pointer_cast<T>(get_record(class_records<T>(), id, required, description, error));
    }

    // The same two for callers that hold the object as its base, or the records to read with.
    std::string add_record(const std::shared_ptr<BaseType>& object, bool top_level, ErrorHandler& error);
    std::shared_ptr<BaseType> get_record(const RecordType* records, const std::string& id, bool required,
                                         const char* description, ErrorHandler& error);

    // The kind tag of the record stored under an identifier; Void when there is none.
    ObjectKind stored_kind(const std::string& id, ErrorHandler& error);
    // The top-level objects, rebuilt in order; empty after an error.
    std::vector<std::shared_ptr<BaseType>> read_objects(ErrorHandler& error);
    // Completes the store once: writes the document (writing mode, no error recorded) and
    // hands the registered objects to `objects_out` when given (their identifier texts stay
    // valid until the store is destroyed).
    void close(ErrorHandler& error, StoredObjects* objects_out);

    const nlohmann::json& config() const { return config_; }
    int mode() const { return mode_; }
    bool collect_only() const { return collect_only_; }

private:
    void read_document(ErrorHandler& error);
    void write_document(ErrorHandler& error);

    // An object added in writing mode. Its record's text is kept in `texts_`, or made again
    // when the document is written (records that can be rewritten): the texts of a large
    // export would otherwise all be held next to the document.
    static constexpr size_t kNoText = ~size_t(0);   // the record failed: written as null
    static constexpr size_t kRewrite = ~size_t(1);  // the text is made when the document is
    struct WrittenRecord {
        std::shared_ptr<BaseType> object;  // null when its record could not be made
        size_t text = kNoText;             // index in `texts_`, or one of the two marks above
    };

    // Identifier texts of the objects added in writing mode, packed in blocks that never move.
    class IdTexts {
    public:
        std::string_view keep(const std::string& text);
        void clear() { blocks_.clear(), used_ = 0, capacity_ = 0; }

    private:
        std::vector<std::unique_ptr<char[]>> blocks_;
        size_t used_ = 0, capacity_ = 0;
    };

    std::shared_ptr<std::iostream> stream_;
    // The file of a writing store that opened it itself.
    std::unique_ptr<ReplacingStreamFile> replacing_;
    std::unordered_map<std::string, nlohmann::json> data_;
    IdTexts ids_;
    std::unordered_map<std::string_view, WrittenRecord> written_;
    std::vector<std::string> texts_;
    std::vector<std::pair<std::string_view, ObjectKind>> top_written_;
    std::unordered_map<std::string, std::shared_ptr<BaseType>> objects_;
    std::vector<std::pair<std::string, ObjectKind>> top_content_;
    nlohmann::json config_;
    int mode_ = kRead;
    bool closed_ = false;
    bool collect_only_ = false;
};

}  // namespace rindle
