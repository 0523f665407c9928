/*
 * Forwards the body of each received device log message, as raw bytes and a length, to MocLog's
 * Lumo log handler.
 */
#include "MocLumoLogHandler.h"

#include "MocLog.h"
#include "MocLumoMsg.h"

void MocLumoLogHandler::Register()
{
    MocLumoMsg::Input::AddMessageHandler(static_cast<MoMsg::Type>(MocLog::kLumoLogMessageType),
                                         [](const MoMsg::Head&, const std::vector<uint8_t>& body) {
                                             MocLog::HandleLumoLogMessage(body.data(), body.size());
                                         });
}
