#include "QbxFrontends.h"

namespace jelvan {

namespace {

class NoFrontends final : public QbxFrontends {
public:
    int post2updateStatus(QubrixStateType, const std::string&) override { return -1; }
    int post2sendEventLines(GSUCategoryType, const Lines&, const std::string&, EventAnswerCode,
                            const AnswerCB& answer) override {
        // Nobody can answer: the caller still hears once, as it would when
        // the last front end goes.
        if (answer) answer->execute(EAC_EXPIRED);
        return -1;
    }
    int post2setSessInfo(const std::string&, const std::string&, const std::string&, const std::string&) override {
        return -1;
    }
    int post2publishAmigoList(const std::shared_ptr<const JcsAmigoList>&) override { return -1; }
    int post2publishAclList(const std::shared_ptr<const JcsAclList>&) override { return -1; }
};

}  // namespace

QbxFrontends::Ptr QbxFrontends::none() {
    static const Ptr nobody = std::make_shared<NoFrontends>();
    return nobody;
}

}  // namespace jelvan
