// Reading a request before the runtime gets it (head, framing, charset, the
// XML parser's pass and the message written anew), against expat alone
// parsing the same message with namespaces: what the service adds to the
// parse it cannot do without.
//
//   build/bench/request_bench
#include <benchmark/benchmark.h>

#include <expat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "zelmaintenance/service/RequestReader.h"

namespace {

// The two %s fields take the declared encoding and then the body.
const char kEnvelope[] =
    "<?xml version=\"1.0\" encoding=\"%s\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:zel=\"http://www.zel.com/zelmaintenance.xsd\"><SOAP-ENV:Body>%s</SOAP-ENV:Body></"
    "SOAP-ENV:Envelope>";

std::string Envelope(const std::string& body, const char* encoding = "UTF-8") {
    // sizeof counts the two 2-character %s fields and the terminator, so with 16 bytes spare the
    // text fits for encoding names up to 20 characters; resize then cuts to the length snprintf
    // reports.
    std::string text(sizeof(kEnvelope) + body.size() + 16, '\0');
    text.resize(std::snprintf(&text[0], text.size(), kEnvelope, encoding, body.c_str()));
    return text;
}

std::string Fetch(const std::string& clientPath) {
    return "<zel:LogFetchCollectionRequest><ClientPath>" + clientPath +
           "</ClientPath><LogFileName>gathered_logs_host_20260101-120000.zip</LogFileName><Status>"
           "<CommandID>6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f</CommandID><ClientIP>10.0.0.1</ClientIP>"
           "<CommandType>ct_fetchlog</CommandType><CommandStatus>cs_pending</CommandStatus>"
           "<ProgressPercent>0</ProgressPercent><FinishedPhases>0</FinishedPhases></Status>"
           "</zel:LogFetchCollectionRequest>";
}

// One input: a label, the XML text and the Content-Type header sent with it.
struct Message {
    const char* name;
    std::string xml;
    std::string contentType;
};

const Message& MessageOf(int index) {
    // Built once on the first call; state.range(0) values 0 to 2 pick these. The second is 60000
    // copies of byte 0xE9 declared ISO-8859-1, so the text needs charset conversion.
    static const Message kMessages[] = {
        {"LogFetchCollection", Envelope(Fetch("/home/user/logs")), "text/xml; charset=utf-8"},
        {"60,000 Latin-1 letters", Envelope(Fetch(std::string(60000, '\xE9')), "ISO-8859-1"),
         "text/xml; charset=ISO-8859-1"},
        {"64 KiB of attributes",
         [] {
             std::string attributes;
             // Adds a0="", a1="" and so on until the list reaches 64000 characters.
             for (int i = 0; attributes.size() < 64000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
             return Envelope("<zel:LogListRequest" + attributes + "/>");
         }(),
         "text/xml; charset=utf-8"},
    };
    return kMessages[index];
}

// Best time in nanoseconds, keyed by label plus " service" or " expat".
std::map<std::string, double> gNanoseconds;  // best time per message and reader

void Record(const std::string& key, double ns) {
    auto found = gNanoseconds.find(key);
    if (found == gNanoseconds.end() || ns < found->second) gNanoseconds[key] = ns;
}

template <typename F>
void Measure(benchmark::State& state, const std::string& key, F read) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        read();
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ns / 1e9);
        Record(key, ns);
    }
}

void BM_ServiceReading(benchmark::State& state) {
    const Message& message = MessageOf(static_cast<int>(state.range(0)));
    state.SetLabel(message.name);
    // A full HTTP POST head whose Content-Length equals the XML's size, followed by the XML.
    const std::string request = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + message.contentType +
                                "\r\nContent-Length: " + std::to_string(message.xml.size()) + "\r\n\r\n" +
                                message.xml;
    Measure(state, std::string(message.name) + " service", [&request] {
        // A fresh reader per iteration, so every run starts from an empty state.
        zelmaintenance::RequestReader reader;
        // Aborts unless Parse reports complete and ReadSoapMessage returns an empty string; a
        // non-empty one is taken as failure.
        if (reader.Parse(request, {std::chrono::milliseconds(1000), 16384, 1 << 20}) !=
                zelmaintenance::RequestReader::eResult::complete ||
            !reader.ReadSoapMessage().empty())
            std::abort();
        // Hands the read text to DoNotOptimize so the work is not optimised away.
        benchmark::DoNotOptimize(reader.Text().data());
    });
}
// DenseRange(0, 2) runs indexes 0, 1 and 2, one per message.
BENCHMARK(BM_ServiceReading)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The peer: expat with namespaces over the same bytes, in their own encoding.
void BM_ExpatAlone(benchmark::State& state) {
    const Message& message = MessageOf(static_cast<int>(state.range(0)));
    state.SetLabel(message.name);
    Measure(state, std::string(message.name) + " expat", [&message] {
        // A null encoding lets expat take the encoding from the XML declaration; the second
        // argument separates namespace URI and local name.
        XML_Parser parser = XML_ParserCreateNS(nullptr, '\xFF');
        // The whole message goes in one call with isFinal set, so a parse error or an unfinished
        // document both abort.
        if (XML_Parse(parser, message.xml.data(), static_cast<int>(message.xml.size()), XML_TRUE) !=
            XML_STATUS_OK)
            std::abort();
        XML_ParserFree(parser);
    });
}
BENCHMARK(BM_ExpatAlone)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // operator[] yields 0 for a label that never ran, which the > 0 test below skips.
    for (int i = 0; i < 3; ++i) {
        const std::string name = MessageOf(i).name;
        const double service = gNanoseconds[name + " service"];
        const double expat = gNanoseconds[name + " expat"];
        if (service > 0 && expat > 0)
            std::printf("%s, %zu bytes: service %.1f us / expat %.1f us = %.2f (best of runs)\n",
                        name.c_str(), MessageOf(i).xml.size(), service / 1e3, expat / 1e3, service / expat);
    }
    return 0;
}
