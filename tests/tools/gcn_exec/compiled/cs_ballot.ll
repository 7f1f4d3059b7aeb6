define amdgpu_cs void @cs_ballot(<4 x i32> inreg %buf, <3 x i32> %tid) {
  %t = extractelement <3 x i32> %tid, i32 0
  %o = shl i32 %t, 2
  %v = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %o, i32 0, i32 0)
  %bit = and i32 %v, 1
  %c = icmp ne i32 %bit, 0
  %m = call i64 @llvm.amdgcn.ballot.i64(i1 %c)
  %p = call i64 @llvm.ctpop.i64(i64 %m)
  %p32 = trunc i64 %p to i32
  %f = call i32 @llvm.amdgcn.readfirstlane(i32 %v)
  %r = add i32 %p32, %f
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %r, <4 x i32> %buf, i32 %o, i32 1024, i32 0)
  ret void
}
declare i64 @llvm.amdgcn.ballot.i64(i1)
declare i64 @llvm.ctpop.i64(i64)
declare i32 @llvm.amdgcn.readfirstlane(i32)
declare i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32>, i32, i32, i32)
declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
declare i32 @llvm.amdgcn.s.buffer.load.i32(<4 x i32>, i32, i32)
declare void @llvm.amdgcn.s.barrier()

