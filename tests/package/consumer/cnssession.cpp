// The card session alone: the demo card's record, read and split.
#include <cns/CardSession.h>

#include <cstdio>

int main() {
    std::unique_ptr<cns::CardSession> session;
    std::string error;
    if (!cns::CardSession::OpenSimulated(nullptr, session, error)) {
        return 1;
    }
    const cns::RecordRead record = session->ReadRecord();
    std::printf("cnssession %ld %s\n", record.rc, record.ok() ? record.fields[3].c_str() : "-");
    return record.ok() ? 0 : 1;
}
