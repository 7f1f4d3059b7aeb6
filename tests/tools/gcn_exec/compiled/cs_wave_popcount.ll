; Stream compaction: the wave-wide count of odd inputs and each odd lane's
; place among them (the odd lanes below it).
define amdgpu_cs void @cs_wave_popcount(<4 x i32> inreg %buf, <3 x i32> %tid) {
  %t = extractelement <3 x i32> %tid, i32 0
  %o = shl i32 %t, 2
  %v = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %o, i32 0, i32 0)
  %bit = and i32 %v, 1
  %c = icmp ne i32 %bit, 0
  %m = call i64 @llvm.amdgcn.ballot.i64(i1 %c)
  %p = call i64 @llvm.ctpop.i64(i64 %m)
  %count = trunc i64 %p to i32
  %lo = trunc i64 %m to i32
  %hi64 = lshr i64 %m, 32
  %hi = trunc i64 %hi64 to i32
  %below_lo = call i32 @llvm.amdgcn.mbcnt.lo(i32 %lo, i32 0)
  %below = call i32 @llvm.amdgcn.mbcnt.hi(i32 %hi, i32 %below_lo)
  %other = add i32 %count, 1000
  %r = select i1 %c, i32 %below, i32 %other
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %r, <4 x i32> %buf, i32 %o, i32 1024, i32 0)
  ret void
}
declare i64 @llvm.amdgcn.ballot.i64(i1)
declare i64 @llvm.ctpop.i64(i64)
declare i32 @llvm.amdgcn.mbcnt.lo(i32, i32)
declare i32 @llvm.amdgcn.mbcnt.hi(i32, i32)
declare i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32>, i32, i32, i32)
declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
