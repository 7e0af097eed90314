#include "host/dispatch.h"

#include <algorithm>
#include <utility>

#include "base/base64.h"
#include "base/unicode.h"
#include "base/wipe.h"
#include "host/records.h"
#include "ops/analyze.h"
#include "ops/operations.h"
#include "ops/routing.h"

namespace corvane::host {

using base::Error;
using base::JsonArray;
using base::JsonObject;
using base::JsonValue;
using base::Result;

namespace {

Replies ping_replies() {
  JsonObject reply;
  reply.set("ok", JsonValue(true));
  put_str_field(reply, "version", kHostVersion);
  reply.set("formats", write_str_list(ops::kFormatExtensions));
  Replies out;
  out.push_back(std::move(reply));
  return out;
}

Error invalid_file(const std::string& fault) { return Error{"file non valido: " + fault}; }

// The "analysis" member of the open reply: thousands of findings, written
// straight into their text without a tree. False once the text before them
// (`before` bytes) and the findings written so far pass the browser's limit.
bool write_analysis(std::string& out, const ops::Analysis& analysis, std::size_t before) {
  base::JsonStreamWriter w(out);
  w.begin_object();
  w.key("findings");
  w.begin_array();
  for (const ops::FindingJs& f : analysis.findings) {
    write_finding_js(w, f);
    if (before + w.size() > kBrowserMessageLimit) return false;
  }
  w.end_array();
  w.key("kind");
  w.begin_object();
  w.key("code");
  w.string(analysis.kind.code);
  w.key("confidence");
  w.real_f32(analysis.kind.confidence);
  w.key("label");
  w.string(analysis.kind.label);
  w.end_object();
  w.end_object();
  return true;
}

// The "info" member: format, notes and the whole text.
void write_info(std::string& out, const ops::DocumentInfo& info) {
  base::JsonStreamWriter w(out);
  w.begin_object();
  w.key("format");
  w.string(info.format);
  w.key("notes");
  w.begin_array();
  for (const std::string& note : info.notes) w.string(note);
  w.end_array();
  w.key("text");
  w.string(info.text);
  w.end_object();
}

// Room for a finding's record, most of which take 200 to 300 bytes: the
// analysis text then rarely grows (each growth copies it once more).
constexpr std::size_t kFindingRoom = 320;

Result<Replies> open_replies(Request& request, const Analyzer& analyze) {
  if (base::Status s = decode_request_data(request.data); !s) return Error{s.error()};

  Result<ops::DocumentInfo> info = ops::op_extract(request.data, request.ext);
  request.data.clear();
  if (!info) return std::move(info).take_error();
  base::OnExit info_wipe([&] {
    base::wipe(info->text);
    base::wipe(info->notes);
  });

  // The reply carries the whole text: when that alone is more than the
  // browser takes, no analysis can make the reply fit.
  const std::size_t text_size = base::json_string_written_size(info->text);
  if (text_size > kBrowserMessageLimit) return Error{std::string(kTooLargeForBrowser)};

  Result<ops::Analysis> analysis = analyze(info->text, "auto");
  if (!analysis) return std::move(analysis).take_error();

  // Nor, once the findings written so far bring it past the limit, can the
  // rest of them.
  std::string analysis_js;
  base::WipeOnExit analysis_wipe(analysis_js);
  analysis_js.reserve(std::min(kBrowserMessageLimit, 64 + analysis->findings.size() * kFindingRoom));
  if (!write_analysis(analysis_js, *analysis, text_size)) return Error{std::string(kTooLargeForBrowser)};

  std::string info_js;
  base::WipeOnExit info_js_wipe(info_js);
  info_js.reserve(text_size + 64);
  write_info(info_js, *info);

  JsonObject reply;
  reply.set("analysis", JsonValue::written(std::move(analysis_js)));
  reply.set("info", JsonValue::written(std::move(info_js)));
  reply.set("ok", JsonValue(true));
  Replies out;
  out.push_back(std::move(reply));
  return out;
}

Result<Replies> anonymize_replies(Request& request) {
  if (base::Status s = decode_request_data(request.data); !s) return Error{s.error()};

  if (!request.request) return Error{"manca la revisione"};
  Result<ops::AnonymizeRequest> review = read_anonymize_request(request.request->get());
  request.request.reset();
  if (!review) return Error{"revisione non valida: " + review.error()};

  // op_anonymize wipes the review it is given.
  Result<ops::AnonymizeResult> result =
      ops::op_anonymize(request.data, request.ext, std::move(review).value());
  request.data.clear();
  if (!result) return std::move(result).take_error();
  base::OnExit result_wipe([&] {
    base::wipe(result->output);
    base::wipe(result->text);
    base::wipe(result->leaks);
  });

  JsonObject final_reply;
  final_reply.set("info", write_anonymize_info(*result));
  final_reply.set("ok", JsonValue(true));
  return split_output_parts(result->output, std::move(final_reply));
}

}  // namespace

base::Status decode_request_data(base::Secret& data) {
  Result<std::size_t> n = base::base64_decode_to(data, data.data());
  if (!n) return invalid_file(n.error());
  data.resize(*n);
  return base::Status::success();
}

Replies split_output_parts(std::string_view output, JsonObject final_reply) {
  Replies out;
  const std::size_t parts = (output.size() + kPartSize - 1) / kPartSize;
  out.reserve(parts + 1);
  for (std::size_t i = 0; i < parts; ++i) {
    JsonObject part;
    part.set("data", JsonValue(base::base64_encode(output.substr(i * kPartSize, kPartSize))));
    put_u64_field(part, "part", i);
    out.push_back(std::move(part));
  }
  put_u64_field(final_reply, "parts", parts);
  out.push_back(std::move(final_reply));
  return out;
}

Result<Replies> dispatch_request(Request request) {
  return dispatch_request_with(std::move(request), ops::op_analyze);
}

Result<Replies> dispatch_request_with(Request request, const Analyzer& analyze) {
  if (request.op == "ping") return ping_replies();
  if (request.op == "open") return open_replies(request, analyze);
  if (request.op == "anonymize") return anonymize_replies(request);
  return Error{"operazione sconosciuta: " + base::echo_excerpt(request.op.str())};
}

}  // namespace corvane::host
