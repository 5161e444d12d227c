#pragma once

#include <atomic>
#include <cstdint>

namespace Keel {

// A queue of reference-counted elements with one spin flag per end: producers (push) and the
// consumer (front, pop) work at the same time. Consumed nodes are recycled by the producer, so
// once the queue has reached its greatest length, pushing allocates nothing.
template <typename T>
struct CFastQueue {
    CFastQueue();
    virtual ~CFastQueue();

    CFastQueue(const CFastQueue&) = delete;
    CFastQueue& operator=(const CFastQueue&) = delete;

    // Producer end: appends the element and takes a reference on it for the queue.
    void push(T* element);
    // Consumer end: the oldest element with a new reference for the caller, or null.
    T* front();
    // Consumer end: removes the oldest element and drops the queue's reference on it.
    bool pop();

    int32_t size() const { return count.load(); }

    struct Node {
        std::atomic<Node*> next{nullptr};
        T* element = nullptr;
    };

    std::atomic<int32_t> count{0};
    std::atomic<uint32_t> tailFlag{0};
    std::atomic<uint32_t> headFlag{0};
    Node* first;
    std::atomic<Node*> head;
    std::atomic<Node*> tail;
};

}  // namespace Keel

