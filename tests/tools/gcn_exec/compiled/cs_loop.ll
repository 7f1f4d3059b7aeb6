define amdgpu_cs void @cs_loop(<4 x i32> inreg %buf, <3 x i32> %tid) {
entry:
  %t = extractelement <3 x i32> %tid, i32 0
  %o = shl i32 %t, 2
  %v = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %o, i32 0, i32 0)
  %n = and i32 %v, 15
  %z = icmp eq i32 %n, 0
  br i1 %z, label %done, label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i1, %loop ]
  %acc = phi i32 [ %v, %entry ], [ %acc1, %loop ]
  %m = mul i32 %acc, 3
  %acc1 = add i32 %m, %i
  %i1 = add i32 %i, 1
  %c = icmp ult i32 %i1, %n
  br i1 %c, label %loop, label %done
done:
  %r = phi i32 [ %v, %entry ], [ %acc1, %loop ]
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %r, <4 x i32> %buf, i32 %o, i32 1024, i32 0)
  ret void
}
declare i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32>, i32, i32, i32)
declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
declare i32 @llvm.amdgcn.s.buffer.load.i32(<4 x i32>, i32, i32)
declare void @llvm.amdgcn.s.barrier()

