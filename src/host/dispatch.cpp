#include "host/dispatch.h"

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

Result<Replies> open_replies(const Request& request, const Analyzer& analyze) {
  Result<std::string> bytes = decode_request_data(request.data);
  if (!bytes) return std::move(bytes).take_error();
  base::WipeOnExit bytes_wipe(*bytes);

  Result<ops::DocumentInfo> info = ops::op_extract(*bytes, request.ext);
  if (!info) return std::move(info).take_error();
  base::OnExit info_wipe([&] {
    base::wipe(info->text);
    base::wipe(info->notes);
  });
  base::wipe(*bytes);

  // The reply carries the whole text: when that alone is more than the
  // browser takes, no analysis can make the reply fit.
  std::size_t reply_size = base::json_string_written_size(info->text);
  if (reply_size > kBrowserMessageLimit) return Error{std::string(kTooLargeForBrowser)};

  Result<ops::Analysis> analysis = analyze(info->text, "auto");
  if (!analysis) return std::move(analysis).take_error();

  // Nor, once the findings written so far bring it past the limit, can the
  // rest of them.
  JsonArray findings;
  findings.reserve(analysis->findings.size());
  for (const ops::FindingJs& f : analysis->findings) {
    findings.push_back(write_finding_js(f));
    reply_size += base::json_written_size(findings.back());
    if (reply_size > kBrowserMessageLimit) {
      for (JsonValue& written : findings) base::wipe(written);
      return Error{std::string(kTooLargeForBrowser)};
    }
  }

  JsonObject doc;
  put_str_field(doc, "format", info->format);
  put_str_list_field(doc, "notes", info->notes);
  put_str_field(doc, "text", info->text);

  JsonObject kind;
  put_str_field(kind, "code", analysis->kind.code);
  put_f32_field(kind, "confidence", analysis->kind.confidence);
  put_str_field(kind, "label", analysis->kind.label);

  JsonObject analysis_js;
  analysis_js.set("findings", JsonValue(std::move(findings)));
  analysis_js.set("kind", JsonValue(std::move(kind)));

  JsonObject reply;
  reply.set("analysis", JsonValue(std::move(analysis_js)));
  reply.set("info", JsonValue(std::move(doc)));
  reply.set("ok", JsonValue(true));
  Replies out;
  out.push_back(std::move(reply));
  return out;
}

Result<Replies> anonymize_replies(Request& request) {
  Result<std::string> bytes = decode_request_data(request.data);
  if (!bytes) return std::move(bytes).take_error();
  base::WipeOnExit bytes_wipe(*bytes);
  request.data.clear();

  if (!request.request) return Error{"manca la revisione"};
  Result<ops::AnonymizeRequest> review = read_anonymize_request(request.request->get());
  request.request.reset();
  if (!review) return Error{"revisione non valida: " + review.error()};

  // op_anonymize wipes the review it is given.
  Result<ops::AnonymizeResult> result =
      ops::op_anonymize(*bytes, request.ext, std::move(review).value());
  if (!result) return std::move(result).take_error();
  base::OnExit result_wipe([&] {
    base::wipe(result->output);
    base::wipe(result->text);
    base::wipe(result->leaks);
  });
  base::wipe(*bytes);

  JsonObject final_reply;
  final_reply.set("info", write_anonymize_info(*result));
  final_reply.set("ok", JsonValue(true));
  return split_output_parts(result->output, std::move(final_reply));
}

}  // namespace

Result<std::string> decode_request_data(std::string_view data) {
  Result<std::string> bytes = base::base64_decode(data);
  if (!bytes) return Error{"file non valido: " + bytes.error()};
  return bytes;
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
