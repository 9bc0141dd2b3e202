/*
 * Drives EmbmsService through handle() with three lambdas in place of the radio, the driver and
 * the MAC address lookup. A test adds clients, sends them AT command strings, and compares the
 * reply with what reached the radio and driver logs. Those logs grow for the whole test, so a test
 * either clears them before a later step or counts on the earlier entries still being there.
 * Changing m_answer between commands decides what the radio replies next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/castlink/embms_service.h"

namespace embms_service_test {

using castlink::EmbmsService;

// A radio that answers every command (OK unless told otherwise) and a
// driver that records its requests.
class EmbmsServiceTest : public ::testing::Test {
protected:
    EmbmsServiceTest()
        : m_service(castlink::Seams{
              [this](const std::string& c) {
                  m_radio.push_back(c);
                  return m_answer;
              },
              [this](uint32_t request, const void* record, size_t size) {
                  // The words start at zero and the copy is capped at 12 bytes, so an 8-byte
                  // remove record leaves the third word zero and a longer record cannot overrun
                  // the array.
                  uint32_t words[3] = {};
                  std::memcpy(words, record, size < sizeof words ? size : sizeof words);
                  // Add and remove show the first two words of the record. Any other request is
                  // logged as "drop" with the second word alone.
                  m_driver.push_back(request == castlink::kAddClient ? "add " + std::to_string(words[0]) + " " +
                                                                           std::to_string(words[1])
                                     : request == castlink::kRemoveClient
                                         ? "remove " + std::to_string(words[0]) + " " + std::to_string(words[1])
                                         : "drop " + std::to_string(words[1]));
                  m_sizes.push_back(size);
              },
              [](uint8_t mac[6]) {
                  const uint8_t m[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xEF};
                  std::memcpy(mac, m, 6);
                  return true;
              }})
    {
    }

    std::vector<std::string> m_radio;
    std::vector<std::string> m_driver;
    std::vector<size_t> m_sizes;
    std::string m_answer = "OK\r\n";
    // Declared last so that the logs and m_answer, which its lambdas reach through this, are built
    // before the service and destroyed after it.
    EmbmsService m_service;
};

TEST_F(EmbmsServiceTest, ASeventhClientFindsNoRoom)
{
    for (int i = 0; i < castlink::kMaxClients; ++i)
        EXPECT_EQ(m_service.addClient(10 + i, 1), i);
    EXPECT_EQ(m_service.addClient(20, 1), -1);
    // addClient returns the slot index, so this frees the slot of descriptor 12. The driver hears
    // one drop carrying the client's second argument, 1, although the client joined no service.
    m_service.removeClient(2);
    EXPECT_EQ(m_driver, std::vector<std::string>{"drop 1"});
    // The freed slot is used again, so 21 stands between 11 and 13 in clientFds(), which follows
    // slot order and not order of arrival.
    EXPECT_EQ(m_service.addClient(21, 1), 2);
    EXPECT_EQ(m_service.clientFds(), (std::vector<int>{10, 11, 21, 13, 14, 15}));
}

TEST_F(EmbmsServiceTest, ArgumentsOfElevenOrTwelveCharacters)
{
    // The first six characters are a hexadecimal service id and the other five or six are the
    // network code: "00000112345" splits into 000001 and 12345. Ten or thirteen characters are
    // refused, and so is a valid length without its closing quote.
    struct {
        const char* command;
        bool ok;
        uint32_t id;
        const char* network;
    } cases[] = {
        {"AT%MBMSCMD=\"ACTIVATE\",\"00000112345\"", true, 1, "12345"},
        {"AT%MBMSCMD=\"ACTIVATE\",\"abcdef123456\"", true, 0xabcdef, "123456"},
        {"AT%MBMSCMD=\"ACTIVATE\",\"0000011234\"", false, 0, ""},
        {"AT%MBMSCMD=\"ACTIVATE\",\"0000011234567\"", false, 0, ""},
        {"AT%MBMSCMD=\"ACTIVATE\"", false, 0, ""},
        {"AT%MBMSCMD=\"ACTIVATE\",\"00000112345", false, 0, ""},
    };
    for (const auto& k : cases) {
        uint32_t id = 0;
        std::string network;
        EXPECT_EQ(castlink::parseServiceArgument(k.command, id, network), k.ok) << k.command;
        // The outputs are checked only on success; the test promises nothing about them after a
        // refusal.
        if (k.ok) {
            EXPECT_EQ(id, k.id);
            EXPECT_EQ(network, k.network);
        }
    }
    int c = m_service.addClient(5, 7);
    // A malformed argument must be refused before anything is sent on, which the two empty logs
    // confirm.
    EXPECT_EQ(m_service.handle(c, "AT%MBMSCMD=\"ACTIVATE\",\"0000011234\""), "ERROR\r\n");
    EXPECT_TRUE(m_radio.empty());
    EXPECT_TRUE(m_driver.empty());
}

TEST_F(EmbmsServiceTest, TwoClientsShareOneServiceWithOneRadioActivation)
{
    int a = m_service.addClient(5, 7);
    int b = m_service.addClient(6, 8);
    EXPECT_EQ(m_service.handle(a, "AT%MBMSCMD=\"ACTIVATE\",\"00000112345\""), "OK\r\n");
    EXPECT_EQ(m_service.handle(b, "AT%MBMSCMD=\"ACTIVATE\",\"00000112345\""), "OK\r\n");
    // The radio receives the command with a carriage return added, and once only: the second
    // client joins a service that is already active.
    EXPECT_EQ(m_radio, std::vector<std::string>{"AT%MBMSCMD=\"ACTIVATE\",\"00000112345\"\r"});
    // Each activation gives the driver its add record twice, with the service id first and the
    // client's own second argument after it.
    EXPECT_EQ(m_driver, (std::vector<std::string>{"add 1 7", "add 1 7", "add 1 8", "add 1 8"}));
    EXPECT_EQ(m_sizes[0], 12u);
    // The first leaves: the service stays for the second, no radio command.
    m_driver.clear();
    EXPECT_EQ(m_service.handle(a, "AT%MBMSCMD=\"DEACTIVATE\",\"00000112345\""), "OK\r\n");
    // The radio log was not cleared, so a size of one means the first client's leaving added
    // nothing.
    EXPECT_EQ(m_radio.size(), 1u);
    EXPECT_EQ(m_driver, (std::vector<std::string>{"remove 1 7", "remove 1 7"}));
    EXPECT_EQ(m_sizes.back(), 8u);
    // Once more: a client not in the service.
    EXPECT_EQ(m_service.handle(a, "AT%MBMSCMD=\"DEACTIVATE\",\"00000112345\""), "ERROR\r\n");
    // The last one leaves through the radio.
    EXPECT_EQ(m_service.handle(b, "AT%MBMSCMD=\"DEACTIVATE\",\"00000112345\""), "OK\r\n");
    EXPECT_EQ(m_radio.back(), "AT%MBMSCMD=\"DEACTIVATE\",\"00000112345\"\r");
    EXPECT_EQ(m_service.handle(b, "AT%MBMSCMD=\"DEACTIVATE\",\"00000112345\""), "ERROR\r\n");
}

TEST_F(EmbmsServiceTest, DeactivateAllSendsTheStoredNetworkCode)
{
    int a = m_service.addClient(5, 7);
    int b = m_service.addClient(6, 8);
    m_service.handle(a, "AT%MBMSCMD=\"ACTIVATE\",\"00000112345\"");
    m_service.handle(a, "AT%MBMSCMD=\"ACTIVATE\",\"000002123456\"");
    m_service.handle(b, "AT%MBMSCMD=\"ACTIVATE\",\"000002123456\"");
    // Client a is alone in service 1 but shares service 2 with b. Its DEACTIVATE_ALL therefore
    // sends a radio command for service 1 only, rebuilt from the id padded to six digits and the
    // stored code.
    m_radio.clear();
    EXPECT_EQ(m_service.handle(a, "AT%MBMSCMD=\"DEACTIVATE_ALL\""), "OK\r\n");
    EXPECT_EQ(m_radio, std::vector<std::string>{"AT%MBMSCMD=\"DEACTIVATE\",\"00000112345\"\r"});
    // A radio that refuses keeps the entry and the reply says so.
    m_answer = "ERROR\r\n";
    EXPECT_EQ(m_service.handle(b, "AT%MBMSCMD=\"DEACTIVATE_ALL\""), "ERROR\r\n");
    m_answer = "OK\r\n";
    // This retry can succeed only because the refused attempt left the service in place.
    EXPECT_EQ(m_service.handle(b, "AT%MBMSCMD=\"DEACTIVATE_ALL\""), "OK\r\n");
    EXPECT_EQ(m_radio.back(), "AT%MBMSCMD=\"DEACTIVATE\",\"000002123456\"\r");
}

TEST_F(EmbmsServiceTest, EchoRepliesBeginWithTheWholeCommand)
{
    int a = m_service.addClient(5, 7);
    EXPECT_EQ(m_service.handle(a, "ATE1"), "OK\r\n");
    // The echo follows the setting in force when the command arrives: ATE1 is answered without an
    // echo, while ATE0 still gets one. Neither reaches the radio.
    EXPECT_EQ(m_service.handle(a, "ATE0"), "ATE0\nOK\r\n");
    EXPECT_EQ(m_service.handle(a, "AT+CSQ"), "OK\r\n");
    EXPECT_EQ(m_radio, std::vector<std::string>{"AT+CSQ"});  // passed to the radio unchanged
    m_service.handle(a, "ATE1");
    std::string big = "AT" + std::string(1998, 'x');
    m_answer = "+X: 1\r\nOK\r\n";
    EXPECT_EQ(m_service.handle(a, big), big + "\n+X: 1\r\nOK\r\n");
    std::string huge(3000, 'y');
    // The echo is cut to its first 2048 characters; the 2000 characters of the previous command
    // came back whole.
    EXPECT_EQ(m_service.handle(a, huge), huge.substr(0, 2048) + "\n+X: 1\r\nOK\r\n");
}

TEST_F(EmbmsServiceTest, PreferenceAndDeviceInfo)
{
    int a = m_service.addClient(5, 7);
    int b = m_service.addClient(6, 8);
    EXPECT_EQ(m_service.handle(a, "AT%MBMSCMD=\"MBMS_PREFERENCE\",0"), "ERROR\r\n");  // none on
    EXPECT_EQ(m_service.handle(a, "AT%MBMSCMD=\"MBMS_PREFERENCE\",2"), "ERROR\r\n");
    EXPECT_EQ(m_service.handle(a, "AT%MBMSCMD=\"MBMS_PREFERENCE\",1"), "OK\r\n");
    EXPECT_EQ(m_service.handle(b, "AT%MBMSCMD=\"MBMS_PREFERENCE\",1"), "OK\r\n");
    m_radio.clear();
    m_driver.clear();
    // Two on: the first turns off without the radio.
    EXPECT_EQ(m_service.handle(a, "AT%MBMSCMD=\"MBMS_PREFERENCE\",0"), "OK\r\n");
    EXPECT_TRUE(m_radio.empty());
    // Turning the preference off while another client has it on still tells the driver, with one
    // drop for the leaving client.
    EXPECT_EQ(m_driver, std::vector<std::string>{"drop 7"});
    // The last one on goes through the radio.
    EXPECT_EQ(m_service.handle(b, "AT%MBMSCMD=\"MBMS_PREFERENCE\",0"), "OK\r\n");
    // This command goes to the radio as received, without the carriage return that ACTIVATE and
    // DEACTIVATE gain.
    EXPECT_EQ(m_radio, std::vector<std::string>{"AT%MBMSCMD=\"MBMS_PREFERENCE\",0"});
    EXPECT_EQ(m_service.handle(b, "AT%MBMSCMD=\"MBMS_PREFERENCE\",0"), "ERROR\r\n");
    // The six MAC bytes come back as upper-case hexadecimal, ended by a bare carriage return with
    // no OK line.
    EXPECT_EQ(m_service.handle(a, "AT%MBMSCMD=\"DEVICE INFO\""), "%MBMSCMD:001A2B3C4DEF\r");
}

}  // namespace embms_service_test
