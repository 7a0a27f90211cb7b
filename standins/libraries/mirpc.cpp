// The system-audio service. On a thread of its own, it answers an engine's "connect" with the
// attach text of a new ring, "disconnect" with "disconnected", and anything else with the same.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "driver/audio/interfaces.h"

namespace {

using Callback = void(WINAPI*)(const char* data, std::uint32_t size, void* context);

class Service {
public:
    Service(Callback callback, void* context, kiro::system_audio_provider* provider)
        : callback_(callback), context_(context), provider_(provider) {}

    ~Service() {
        {
            const std::scoped_lock lock(mutex_);
            closing_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }

    void Post(std::string message) {
        const std::scoped_lock lock(mutex_);
        inbox_.push_back(std::move(message));
        changed_.notify_one();
    }

private:
    void Serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closing_ || !inbox_.empty(); });
            if (closing_) break;
            const std::string message = std::move(inbox_.front());
            inbox_.pop_front();
            lock.unlock();

            const std::string answer = Answer(message);
            callback_(answer.data(), answer.size(), context_);
        }
        Disconnect();
    }

    std::string Answer(const std::string& message) {
        if (message != "connect" && message != "disconnect") return message;
        Disconnect();
        if (message == "disconnect") return "disconnected";
        kiro::connect_result result = provider_->connect(1);
        connection_ = result.id;
        return result.id > 0 ? std::move(result.attach_text) : "refused";
    }

    void Disconnect() {
        if (connection_ > 0) provider_->disconnect(std::exchange(connection_, -1));
    }

    const Callback callback_;
    void* const context_;
    kiro::system_audio_provider* const provider_;
    std::int32_t connection_ = -1;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> inbox_;
    bool closing_ = false;
    std::thread thread_{[this] { Serve(); }};
};

}  // namespace

extern "C" void* WINAPI sysaud_create_service(Callback callback, void* context,
                                              kiro::system_audio_provider* provider) {
    return std::make_unique<Service>(callback, context, provider).release();
}

extern "C" void WINAPI sysaud_process_data(void* endpoint, const char* data, std::uint32_t size) {
    static_cast<Service*>(endpoint)->Post({data, size});
}

extern "C" void WINAPI sysaud_close_endpoint(void* endpoint) {
    const std::unique_ptr<Service> service(static_cast<Service*>(endpoint));
}
