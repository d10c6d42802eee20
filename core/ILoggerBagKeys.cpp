/*
 * Defines the keys that log records are built and read with: each pairs the name stored in a
 * record's bag with two types, the type used in code and the value class held in the bag (int32
 * with VLong, bool with VBoolean). Records written and read anywhere meet only through these name
 * strings, so changing one string makes readers miss entries written under the old one. constinit
 * makes every key but level initialised before any dynamic initialiser runs.
 */
#include "core/ILoggerBagKeys.h"

namespace vela::ILoggerBagKeys {

// One translation unit holds every key, in the order of the record vocabulary.
constinit const StBagKeyNoDefault<VString, VString> message("message");
// The only key with a default, EML_Information, answered when a record lacks it; without constinit
// its construction may run during dynamic initialisation.
const StBagKeyWithDefault<EMessageLevel, VLong> level("level", EML_Information);
constinit const StBagKeyNoDefault<VString, VString> source("source");
constinit const StBagKeyNoDefault<VString, VString> task_name("task_name");
constinit const StBagKeyNoDefault<VString, VString> file_name("file_name");
constinit const StBagKeyNoDefault<VString, VString> stack_crawl("stack_crawl");
constinit const StBagKeyNoDefault<int32, VLong> line_number("line_number");
constinit const StBagKeyNoDefault<uint32, VLong> component_signature("component_signature");
constinit const StBagKeyNoDefault<int32, VLong> elapsed_milliseconds("elapsed_milliseconds");
constinit const StBagKeyNoDefault<int32, VLong> count_bytes_sent("count_bytes_sent");
constinit const StBagKeyNoDefault<int32, VLong> count_bytes_received("count_bytes_received");
constinit const StBagKeyNoDefault<VUUID, VUUID> base_context_uuid("base_context_uuid");
constinit const StBagKeyNoDefault<uint64, VLong8> error_code("error_code");
constinit const StBagKeyNoDefault<int32, VLong> count_bytes_asked("count_bytes_asked");
constinit const StBagKeyNoDefault<int64, VLong8> socket("socket");
constinit const StBagKeyNoDefault<bool, VBoolean> is_blocking("is_blocking");
constinit const StBagKeyNoDefault<bool, VBoolean> is_ssl("is_ssl");
constinit const StBagKeyNoDefault<bool, VBoolean> is_select_io("is_select_io");
constinit const StBagKeyNoDefault<const char*, const char*> payload("payload");
constinit const StBagKeyNoDefault<int32, VLong> ms_timeout("ms_timeout");
constinit const StBagKeyNoDefault<int32, VLong> ms_spent("ms_spent");
constinit const StBagKeyNoDefault<int32, VLong> dump_offset("dump_offset");
constinit const StBagKeyNoDefault<VString, VString> dump_buffer("dump_buffer");
constinit const StBagKeyNoDefault<VString, VString> local_addr("local_addr");
constinit const StBagKeyNoDefault<VString, VString> peer_addr("peer_addr");
constinit const StBagKeyNoDefault<int32, VLong> local_port("local_port");
constinit const StBagKeyNoDefault<int32, VLong> peer_port("peer_port");
constinit const StBagKeyNoDefault<int32, VLong> task_id("task_id");
constinit const StBagKeyNoDefault<bool, VBoolean> exchange_id("exchange_id");
constinit const StBagKeyNoDefault<int64, VLong8> debug_context("debug_context");
// jobId and jobState are camel case unlike the rest; the string is what goes into the record, so
// it must stay exactly this.
constinit const StBagKeyNoDefault<VString, VString> jobId("jobId");
constinit const StBagKeyNoDefault<int32, VLong> jobState("jobState");
constinit const StBagKeyNoDefault<VString, VString> pipe("pipe");
constinit const StBagKeyNoDefault<VString, VString> user_id("user_id");
constinit const StBagKeyNoDefault<VString, VString> stream_id("stream_id");
constinit const StBagKeyNoDefault<VString, VString> system_username("system_username");
constinit const StBagKeyNoDefault<VString, VString> hostname("hostname");

} // namespace vela::ILoggerBagKeys
