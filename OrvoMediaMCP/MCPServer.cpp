#include "OrvoMediaMCP/MCPServer.h"

#include "OrvoMediaMCP/MCPError.h"
#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Platform/Formats/Text.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

using nlohmann::json;

namespace {

constexpr int internalErrorCode = -32603;

const json& memberOrNull(const json& object, std::string_view key)
{
    static const json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// A tool's result as the one text item of the reply.
std::string resultText(const json& value)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (auto text = JsonWriter::serialize(value, JsonWriter::Style::pretty)) {
        return *text;
    }
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

} // namespace

MCPServer::MCPServer(std::vector<MCPTools::Definition> table, int inputFd, int outputFd)
    : table_(std::move(table)), in_(inputFd), out_(outputFd)
{
    for (const auto& tool : table_) {
        tools_.emplace(tool.name, &tool);
    }
}

void MCPServer::run()
{
    std::string buffer;
    char chunk[65536];
    bool atEnd = false;
    while (!atEnd) {
        waitForInput();
        const ssize_t count = ::read(in_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            atEnd = true;
        } else {
            buffer.append(chunk, static_cast<size_t>(count));
        }
        // Each reply goes out before the next line is looked at; at the end, a last line
        // without its line feed still counts.
        size_t start = 0;
        for (size_t end; (end = buffer.find('\n', start)) != std::string::npos || (atEnd && start < buffer.size());) {
            if (end == std::string::npos) {
                end = buffer.size();
            }
            if (auto reply = answer(std::string_view(buffer).substr(start, end - start))) {
                answeredSinceQuiet_ = true;
                if (!write(*reply)) {
                    return; // nobody reads the replies any more
                }
            }
            start = end + 1;
        }
        buffer.erase(0, std::min(start, buffer.size()));
    }
}

void MCPServer::whenQuiet(std::chrono::milliseconds after, std::function<void()> work)
{
    quietAfter_ = after;
    onQuiet_ = std::move(work);
}

void MCPServer::waitForInput()
{
    if (!onQuiet_ || !answeredSinceQuiet_) {
        return;
    }
    pollfd input {.fd = in_, .events = POLLIN, .revents = 0};
    int ready;
    do {
        ready = poll(&input, 1, static_cast<int>(quietAfter_.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        answeredSinceQuiet_ = false;
        onQuiet_();
    }
}

std::optional<std::string> MCPServer::answer(std::string_view line)
{
    const std::string trimmed = Text::trim(line);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // A request with bytes that are not UTF-8 is refused rather than carried out on
    // repaired names that may point elsewhere; answering it keeps the client from waiting.
    const bool validText = Text::isValidUTF8(trimmed);
    // A request nested beyond the limit is answered by what is left of it: a plain id and
    // a method get an error; nothing of it runs.
    const auto parsed = JsonRead::parseBounded(validText ? trimmed : Text::repairUTF8(trimmed));
    if (!parsed || !parsed->value.is_object()) {
        return std::nullopt;
    }
    const json& request = parsed->value;
    const json& method = memberOrNull(request, "method");
    const json& id = memberOrNull(request, "id");
    if (!method.is_string() || id.is_null()) {
        return std::nullopt;
    }
    if (!validText) {
        return encode(id, "error", errorObject(MCPError::code, "The request is not valid UTF-8"));
    }
    if (parsed->truncated) {
        if (id.is_structured()) {
            return std::nullopt; // the id itself may have been cut: it cannot be sent back as it was
        }
        return encode(id, "error",
                      errorObject(MCPError::code, "The request nests deeper than "
                                                      + std::to_string(JsonRead::maxDepth) + " levels"));
    }
    const json& params = memberOrNull(request, "params");
    try {
        return encode(id, "result", dispatch(method.get<std::string>(), params.is_object() ? params : json::object()));
    } catch (const MCPError& error) {
        return encode(id, "error", errorObject(MCPError::code, error.what()));
    } catch (const std::exception& error) {
        return encode(id, "error", errorObject(internalErrorCode, error.what()));
    }
}

json MCPServer::dispatch(const std::string& method, const json& params)
{
    if (method == "initialize") {
        return {{"protocolVersion", "2024-11-05"},
                {"capabilities", {{"tools", json::object()}}},
                {"serverInfo", {{"name", "orvo-media"}, {"version", "1.0.0"}}}};
    }
    if (method == "ping") {
        return json::object();
    }
    if (method == "tools/list") {
        json list = json::array();
        for (const auto& tool : table_) {
            list.push_back({{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.inputSchema}});
        }
        return {{"tools", std::move(list)}};
    }
    if (method == "tools/call") {
        return callTool(params);
    }
    throw MCPError::badArgs("Unsupported method: " + method);
}

json MCPServer::callTool(const json& params)
{
    const json& name = memberOrNull(params, "name");
    if (!name.is_string()) {
        throw MCPError::badArgs("Unknown tool: ?");
    }
    const auto tool = tools_.find(name.get<std::string>());
    if (tool == tools_.end()) {
        throw MCPError::badArgs("Unknown tool: " + name.get<std::string>());
    }
    const json& arguments = memberOrNull(params, "arguments");
    const auto content = [](const std::string& text) { return json::array({{{"type", "text"}, {"text", text}}}); };
    try {
        return {{"content", content(resultText(tool->second->handler(arguments.is_object() ? arguments : json::object())))}};
    } catch (const MCPError& error) {
        if (error.kind != MCPError::Kind::unavailable) {
            throw;
        }
        return {{"content", content(error.what())}, {"isError", true}};
    }
}

json MCPServer::errorObject(int code, const std::string& message)
{
    return {{"code", code}, {"message", message}};
}

std::string MCPServer::encode(const json& id, std::string_view member, const json& body)
{
    // The envelope is written around the serialized id and body, with its members in the
    // writer's sorted order ("error" < "id" < "jsonrpc" < "result"). Invalid UTF-8 is
    // replaced by the writer; a body that still cannot be written becomes an error for
    // the same id, so the client is never left waiting.
    const auto idText = JsonWriter::serialize(id); // a parsed id always serializes
    auto bodyText = JsonWriter::serialize(body);
    if (!bodyText) {
        member = "error";
        bodyText = JsonWriter::serialize(errorObject(internalErrorCode, "The reply could not be encoded as JSON"));
    }
    if (member == "error") {
        return "{\"error\":" + *bodyText + ",\"id\":" + *idText + ",\"jsonrpc\":\"2.0\"}\n";
    }
    return "{\"id\":" + *idText + ",\"jsonrpc\":\"2.0\",\"result\":" + *bodyText + "}\n";
}

bool MCPServer::write(const std::string& line)
{
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t count = ::write(out_, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EPIPE) {
            return false;
        }
        if (count <= 0) {
            return true; // this reply is lost; the next one may still go out
        }
        written += static_cast<size_t>(count);
    }
    return true;
}
