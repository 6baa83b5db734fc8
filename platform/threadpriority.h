#ifndef KESTRIN_PLATFORM_THREADPRIORITY_H
#define KESTRIN_PLATFORM_THREADPRIORITY_H

namespace platform {

// Makes the calling thread yield to every other thread of normal priority, for the processor and
// for the disk. Call it on the thread itself. Returns false when the system refused; the thread
// then keeps running at the priority it had.
//  - Windows: background mode (THREAD_MODE_BACKGROUND_BEGIN): low processor, I/O and memory
//    priority; QThread::LowestPriority alone sets only the processor's.
//  - Linux: Qt's thread priorities (QThread::start's or setPriority's) cannot lower a thread
//    under the default scheduler (its priority range there is a single value), so this sets the
//    thread's nice value to 19 and its I/O class to idle.
bool lowerCurrentThreadToBackground();

}  // namespace platform

#endif
