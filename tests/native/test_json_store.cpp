/*
 * Exercises the JSON store over string streams. Objects added to a writing store become records
 * keyed by id, which close puts out as one document; a reading store builds objects from records
 * on request and keeps them for later lookups. Probe, registered with its own writer and reader,
 * links to another Probe so that the tests can drive recursion, cycles and failures. Errors travel
 * in the ErrorHandler given to each call, so a test takes a fresh handler where it must tell which
 * call failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "core/config.h"
#include "core/json_store.h"
#include "core/native.h"
#include "core/properties.h"

namespace {

using namespace rindle;
using nlohmann::json;

// A configuration dictionary that writes as the empty dict form.
class EmptyDict : public Native {
public:
    bool to_json(json& out, Store&, ErrorHandler&) const override {
        out = {{"type", "dict"}, {"values", json::array()}};
        return true;
    }
};

// A class that registered no records.
class Unstored : public BaseType {
public:
    Unstored() : BaseType(ObjectKind::Void) {}
};

// A stand-in class that refers to another of its kind, as a component refers to another. It
// takes the kind of the store itself, which no class of the library stores as a record.
class Probe : public BaseType {
public:
    Probe() : BaseType(ObjectKind::Store) {}
    bool fail = false;
    std::shared_ptr<Probe> link;
    // Counts writer runs, failed ones included, so a test can see that an object added several
    // times is converted once.
    int writes = 0;
};

// Adding the link from inside the writer makes the store walk recursively. In a cycle the walk
// comes back to a probe whose own writer is still running, so add_object has to answer with the id
// and not call the writer again. A null link is stored as an empty id.
json probe_to_json(Store& store, const std::shared_ptr<Probe>& probe, ErrorHandler& error) {
    ++probe->writes;
    if (probe->fail) throw std::runtime_error("probe failed");
    return {{"link", store.add_object(probe->link, false, error)}, {"type", 1}, {"type_version", "0.0"}};
}

// The kind is checked before "link" is read, so a record of another kind without that key ends in
// a mismatch message and not in an exception from at(). Reading the link calls back into the
// store, which may build further probes before this one is returned.
std::shared_ptr<Probe> probe_from_json(Store& store, const json& record, ErrorHandler& error) {
    int kind = record_kind(record);
    if (kind != 1) {
        error.set_error(type_mismatch_message(ObjectKind::Store, kind));
        return nullptr;
    }
    auto probe = std::make_shared<Probe>();
    probe->link = store.get_object<Probe>(record.at("link").get<std::string>(), false, "Probe", error);
    return probe;
}

// Being a namespace-scope object, the registration is in place before the test bodies run.
RecordRegistration<Probe> probe_records({.kind = ObjectKind::Store,
                                         .to_json = probe_to_json,
                                         .from_json = probe_from_json});

// Builds ids that differ only in the last byte, so a test can choose how they sort. Bytes 6 and 8
// carry the version 4 and variant bits of a UUID: id_bytes(2) reads
// 00000000-0000-4000-8000-000000000002.
std::array<uint8_t, 16> id_bytes(uint8_t last) {
    std::array<uint8_t, 16> bytes{};
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[15] = last;
    return bytes;
}

// Fills the global configuration for one scope. The destructor empties it again even when a failed
// ASSERT leaves the test early, so the dictionaries don't leak into later tests; it resets them to
// null and doesn't restore earlier values.
struct ConfigDictionaries {
    ConfigDictionaries() {
        config.default_kwargs = std::make_shared<EmptyDict>();
        config.default_time_steppers = std::make_shared<EmptyDict>();
    }
    ~ConfigDictionaries() {
        config.default_kwargs.reset();
        config.default_time_steppers.reset();
    }
};

std::shared_ptr<Store> reader(const std::string& text, ErrorHandler& error) {
    return std::make_shared<Store>(std::make_shared<std::stringstream>(text), Store::kRead, error);
}

TEST(JsonStore, WorkedExample) {
    ConfigDictionaries dictionaries;
    auto properties = std::make_shared<Properties>();
    properties->set_id(
        {0x5a, 0x3c, 0x1e, 0x07, 0x9d, 0x24, 0x4f, 0x6b, 0x8e, 0x1a, 0x2c, 0x7f, 0x90, 0xb4, 0xd6, 0x11});
    auto stream = std::make_shared<std::stringstream>();
    ErrorHandler error;
    Store store(stream, Store::kWrite, error);
    EXPECT_EQ(store.add_object(properties, true, error), "5a3c1e07-9d24-4f6b-8e1a-2c7f90b4d611");
    StoredObjects objects;
    store.close(error, &objects);
    EXPECT_EQ(error.level, 0);
    // The comparison is byte for byte: keys are sorted, there are no spaces, and the configuration
    // values are part of the text, so a changed default for grid or tolerance fails here too. The
    // entry in top_content pairs the id with the same kind number as the record's type.
    EXPECT_EQ(stream->str(),
              "{\"config\":{\"default_kwargs\":{\"type\":\"dict\",\"values\":[]},\"default_technology\":null,"
              "\"default_time_steppers\":{\"type\":\"dict\",\"values\":[]},\"grid\":100,\"mesh_refinement\":20.0,"
              "\"tolerance\":500},\"data\":{\"5a3c1e07-9d24-4f6b-8e1a-2c7f90b4d611\":{\"data\":[],\"type\":2,"
              "\"type_version\":\"0.0\"}},\"properties\":null,\"top_content\":[[\"5a3c1e07-9d24-4f6b-8e1a-"
              "2c7f90b4d611\",2]],\"type\":1,\"type_version\":\"0.0\"}");
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects.begin()->second, properties);
}

TEST(JsonStore, NullObjectsAndReferenceCycles) {
    auto first = std::make_shared<Probe>(), second = std::make_shared<Probe>();
    // The probe added first gets the larger id, so the order of ids is the reverse of the order of
    // adding.
    first->set_id(id_bytes(2));
    second->set_id(id_bytes(1));
    first->link = second;
    second->link = first;
    auto stream = std::make_shared<std::stringstream>();
    ErrorHandler error;
    Store store(stream, Store::kWrite, error);
    // A null object gives an empty id and leaves no record, which is why two objects are collected
    // below.
    EXPECT_EQ(store.add_object(std::shared_ptr<Probe>(), true, error), "");
    store.add_object(first, true, error);
    store.add_object(second, true, error);
    StoredObjects objects;
    store.close(error, &objects);
    EXPECT_EQ(error.level, 0);
    // Adding first already wrote second through the link, so adding second afterwards only lists
    // it in top_content.
    EXPECT_EQ(first->writes, 1);
    EXPECT_EQ(second->writes, 1);
    EXPECT_EQ(objects.size(), 2u);
    json document = json::parse(stream->str());
    EXPECT_EQ(document["top_content"].size(), 2u);
    EXPECT_EQ(document["data"][first->id_string()]["link"], second->id_string());
    EXPECT_EQ(document["data"][second->id_string()]["link"], first->id_string());

    // Read back: the cycle closes on the object under construction, which is null.
    ErrorHandler read_error;
    auto store_in = reader(stream->str(), read_error);
    auto first_read = store_in->get_object<Probe>(first->id_string(), true, "Probe", read_error);
    auto second_read = store_in->get_object<Probe>(second->id_string(), true, "Probe", read_error);
    EXPECT_EQ(read_error.level, 0);
    ASSERT_TRUE(first_read && first_read->link);
    // The second probe was built while the first was being read, and the later lookup returns that
    // kept object. Its link stays null, so whichever probe is read first decides which half of the
    // cycle is lost.
    EXPECT_EQ(first_read->link, second_read);
    EXPECT_EQ(second_read->link, nullptr);
}

TEST(JsonStore, WriterThatThrowsIsConvertedOnceAndNothingIsWritten) {
    auto probe = std::make_shared<Probe>();
    probe->fail = true;
    auto stream = std::make_shared<std::stringstream>();
    ErrorHandler error;
    Store store(stream, Store::kWrite, error);
    std::string id = store.add_object(probe, true, error);
    // The id comes back although the writer threw. The repeated add returns it again without
    // another run of the writer, so the count stays at 1.
    EXPECT_EQ(id, probe->id_string());
    EXPECT_EQ(store.add_object(probe, true, error), id);
    EXPECT_EQ(probe->writes, 1);
    EXPECT_EQ(error.message, "probe failed");
    // The entry put in beforehand shows that close, given a handler with an error, neither clears
    // nor fills the collection.
    StoredObjects objects{{"kept", nullptr}};
    store.close(error, &objects);
    EXPECT_EQ(stream->str(), "");
    EXPECT_EQ(objects.size(), 1u);
}

TEST(JsonStore, UnclosedStoreWritesNothing) {
    auto stream = std::make_shared<std::stringstream>();
    {
        ErrorHandler error;
        Store store(stream, Store::kWrite, error);
        store.add_object(std::make_shared<Properties>(), true, error);
    }
    EXPECT_EQ(stream->str(), "");
}

TEST(JsonStore, CollectOnlyRunsWritersWithoutText) {
    auto first = std::make_shared<Probe>(), second = std::make_shared<Probe>();
    first->link = second;
    ErrorHandler error;
    // A store without a stream still has to run the writers, because second is known only through
    // the link that first's writer adds.
    Store store(error);
    store.add_object(first, true, error);
    StoredObjects objects;
    store.close(error, &objects);
    EXPECT_EQ(error.level, 0);
    EXPECT_EQ(objects.size(), 2u);
    EXPECT_NE(
        std::find_if(objects.begin(), objects.end(),
                     [&](const auto& entry) { return entry.first == second->id_string() && entry.second == second; }),
        objects.end());
    // A second close does nothing.
    StoredObjects again{{"untouched", nullptr}};
    store.close(error, &again);
    EXPECT_EQ(again.size(), 1u);
}

TEST(JsonStore, GetObjectMessages) {
    ErrorHandler error;
    auto store =
        reader(R"({"config":{},"data":{"p":{"type":1,"link":""}},"properties":null,"top_content":[],"type":1})", error);
    ASSERT_EQ(error.level, 0);

    ErrorHandler missing;
    // The optional flag doesn't excuse an id that is given but absent from the data: this is still
    // an error. The caller's type name opens the message, and "Object" stands in when that name is
    // null.
    EXPECT_EQ(store->get_object<Unstored>("abc", false, "Component", missing), nullptr);
    EXPECT_EQ(missing.message, "Component not found in data: abc");
    ErrorHandler unnamed;
    store->get_object<Unstored>("abc", true, nullptr, unnamed);
    EXPECT_EQ(unnamed.message, "Object not found in data: abc");
    // An empty id means that no object was stored, so it is an error only when the object is
    // required.
    ErrorHandler empty_required, empty_optional;
    EXPECT_EQ(store->get_object<Unstored>("", true, "Technology", empty_required), nullptr);
    EXPECT_EQ(empty_required.message, "Technology required, but missing in stored data.");
    store->get_object<Unstored>("", false, "Technology", empty_optional);
    EXPECT_EQ(empty_optional.level, 0);

    ErrorHandler built;
    auto probe = store->get_object<Probe>("p", true, "Probe", built);
    ASSERT_NE(probe, nullptr);
    // A repeated lookup returns the same object. Asking for the kept object as another class gives
    // null without an error, so callers must check the pointer as well as the handler.
    EXPECT_EQ(store->get_object<Probe>("p", true, "Probe", built), probe);
    EXPECT_EQ(store->get_object<Properties>("p", true, "Properties", built), nullptr);
    EXPECT_EQ(built.level, 0);
}

TEST(JsonStore, FailedRecordsStayFailed) {
    ErrorHandler error;
    auto store = reader(R"({"config":{},"data":{"p":{"type":13}},"properties":null,"top_content":[],"type":1})", error);
    ErrorHandler first;
    EXPECT_EQ(store->get_object<Probe>("p", true, "Probe", first), nullptr);
    EXPECT_EQ(first.message, "Expected type 'Store', found 'Circle'.");
    // The failure is reported only to the handler of the first lookup. Later lookups return null
    // and leave their handler at level 0.
    ErrorHandler later;
    EXPECT_EQ(store->get_object<Probe>("p", true, "Probe", later), nullptr);
    EXPECT_EQ(later.level, 0);
}

TEST(JsonStore, StoredKind) {
    ErrorHandler error;
    auto store = reader(R"({"config":{},"data":{"a":{"type":26},"b":[],"c":{"type":"x"}},"properties":null,)"
                        R"("top_content":[],"type":1})",
                        error);
    EXPECT_EQ(store->stored_kind("a", error), ObjectKind::Component);
    EXPECT_EQ(store->stored_kind("missing", error), ObjectKind::Void);
    EXPECT_EQ(error.level, 0);
    // A record that is an array makes the library's at() throw; the store turns this into an error
    // and answers Void, whereas a missing id above gives Void with no error.
    EXPECT_EQ(store->stored_kind("b", error), ObjectKind::Void);
    EXPECT_EQ(error.message, "cannot use at() with array");
}

TEST(JsonStore, DataThatIsNotAnObject) {
    ErrorHandler error;
    auto store = reader(R"({"config":null,"data":[{"type":1,"link":""}],"properties":null,)"
                        R"("top_content":[],"type":1})",
                        error);
    // With an array as data, its first element is found under the id "0".
    EXPECT_NE(store->get_object<Probe>("0", true, "Probe", error), nullptr);
    EXPECT_EQ(error.level, 0);
    StoredObjects untouched{{"x", nullptr}};
    // Closing a store opened for reading leaves the caller's collection as it was.
    store->close(error, &untouched);
    EXPECT_EQ(untouched.size(), 1u);
}

}  // namespace
