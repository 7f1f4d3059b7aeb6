; The first lane's value, read by every lane of the wave.
define amdgpu_cs void @cs_read_first_lane(<4 x i32> inreg %buf, <3 x i32> %tid) {
  %t = extractelement <3 x i32> %tid, i32 0
  %o = shl i32 %t, 2
  %v = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %o, i32 0, i32 0)
  %w = mul i32 %v, 3
  %f = call i32 @llvm.amdgcn.readfirstlane(i32 %w)
  %r = add i32 %f, %t
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %r, <4 x i32> %buf, i32 %o, i32 1024, i32 0)
  ret void
}
declare i32 @llvm.amdgcn.readfirstlane(i32)
declare i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32>, i32, i32, i32)
declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
