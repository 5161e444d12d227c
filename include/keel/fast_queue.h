#pragma once

#include <atomic>
#include <cstdint>
#include <new>

namespace Keel {

// A queue of reference-counted elements with one spin flag per end: producers (push) and the
// consumer (front, pop) work at the same time. Consumed nodes are recycled by the producer, so
// once the queue has reached its greatest length, pushing allocates nothing.
//
// The nodes form one chain: first .. head are spare nodes (consumed, kept for reuse), head is a
// dummy whose successor holds the oldest element, tail is the newest node. Only the producer end
// moves first and tail and links new nodes, under the tail flag; only the consumer end moves head,
// under the head flag. Consumers must not run at the same time as each other beyond what the head
// flag serialises; the element a front handed out stays the front until a pop.
//
// Each element may carry a tag of the pusher's (Tag, a small copyable value), which front hands
// back with it. Elements are released only after the flags are given up, so an element's release
// may call back into the queue's owner.
struct CNoTag {};

template <typename T, typename Tag = CNoTag>
struct CFastQueue {
    CFastQueue();
    virtual ~CFastQueue();

    CFastQueue(const CFastQueue&) = delete;
    CFastQueue& operator=(const CFastQueue&) = delete;

    // Producer end: appends the element and takes a reference on it for the queue. False, with
    // nothing queued and no reference taken, when no node could be had.
    bool push(T* element, Tag tag = {});
    // Consumer end: the oldest element with a new reference for the caller, or null; its tag is
    // stored at tag when one is given.
    T* front(Tag* tag = nullptr);
    // Consumer end: removes the oldest element and drops the queue's reference on it; its tag is
    // stored at tag when one is given.
    bool pop(Tag* tag = nullptr);

    int32_t size() const { return count.load(); }
    // Consumer end: visit(element, tag) for each queued element, oldest first, under the head
    // flag; visit must not call back into the queue.
    template <typename Visit>
    void forEach(Visit visit);

    struct Node {
        std::atomic<Node*> next{nullptr};
        T* element = nullptr;
        [[no_unique_address]] Tag tag{};
    };

    std::atomic<int32_t> count{0};
    std::atomic<uint32_t> tailFlag{0};
    std::atomic<uint32_t> headFlag{0};
    Node* first;
    std::atomic<Node*> head;
    std::atomic<Node*> tail;

private:
    // Plain spin flags: no back-off, no yield; the sections they guard are a few pointer moves.
    static void take(std::atomic<uint32_t>& flag) {
        while (flag.exchange(1) == 1) {
        }
    }
    static void drop(std::atomic<uint32_t>& flag) { flag.exchange(0); }

    // Under the tail flag: a spare node, or a new one; null when none can be had.
    Node* takeNode();
};

template <typename T, typename Tag>
CFastQueue<T, Tag>::CFastQueue() : first(new Node()), head(first), tail(first) {}

template <typename T, typename Tag>
CFastQueue<T, Tag>::~CFastQueue() {
    while (first != nullptr) {
        Node* node = first;
        first = node->next.load();
        if (node->element != nullptr) {
            node->element->release();
        }
        delete node;
    }
}

template <typename T, typename Tag>
typename CFastQueue<T, Tag>::Node* CFastQueue<T, Tag>::takeNode() {
    // head only moves forward, so a stale reading only makes us allocate where a spare node was.
    if (first != head.load(std::memory_order_acquire)) {
        Node* spare = first;
        first = spare->next.load(std::memory_order_relaxed);
        return spare;
    }
    return new (std::nothrow) Node();
}

template <typename T, typename Tag>
bool CFastQueue<T, Tag>::push(T* element, Tag tag) {
    take(tailFlag);
    Node* node = takeNode();
    if (node == nullptr) {
        drop(tailFlag);
        return false;
    }
    node->next.store(nullptr, std::memory_order_relaxed);
    node->element = element;
    node->tag = tag;
    element->addRef();
    count.fetch_add(1);
    // The exchanges publish the node's fields to a consumer that reads head's next without the
    // tail flag.
    tail.load(std::memory_order_relaxed)->next.exchange(node);
    tail.exchange(node);
    drop(tailFlag);
    return true;
}

template <typename T, typename Tag>
T* CFastQueue<T, Tag>::front(Tag* tag) {
    take(headFlag);
    T* element = nullptr;
    if (Node* next = head.load(std::memory_order_relaxed)->next.load(std::memory_order_acquire)) {
        element = next->element;
        element->addRef();
        if (tag != nullptr) {
            *tag = next->tag;
        }
    }
    drop(headFlag);
    return element;
}

template <typename T, typename Tag>
template <typename Visit>
void CFastQueue<T, Tag>::forEach(Visit visit) {
    take(headFlag);
    Node* node = head.load(std::memory_order_relaxed)->next.load(std::memory_order_acquire);
    for (; node != nullptr; node = node->next.load(std::memory_order_acquire)) {
        visit(*node->element, node->tag);
    }
    drop(headFlag);
}

template <typename T, typename Tag>
bool CFastQueue<T, Tag>::pop(Tag* tag) {
    take(headFlag);
    Node* next = head.load(std::memory_order_relaxed)->next.load(std::memory_order_acquire);
    if (next == nullptr) {
        drop(headFlag);
        return false;
    }
    T* element = next->element;
    next->element = nullptr;
    if (tag != nullptr) {
        *tag = next->tag;
    }
    // The old head becomes a spare node; the producer may take it once it sees this store.
    head.store(next, std::memory_order_release);
    count.fetch_sub(1);
    drop(headFlag);
    // Outside the flag: the release may run any of the owner's code, a pop among it.
    element->release();
    return true;
}

}  // namespace Keel
